#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zel {

// A byte image of a HEX file: `size` bytes, 0xFF where the file gives nothing.
class ByteImage {
public:
    // An image of `size` bytes; valid() is false when the memory is not there.
    explicit ByteImage(std::uint32_t size);
    bool valid() const { return bytes_ != nullptr || size_ == 0; }
    std::uint32_t size() const { return size_; }
    std::uint8_t* data() { return bytes_.get(); }
    std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }

private:
    std::uint32_t size_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// Loads a HEX file into `image` (see HexImage); false when it cannot be read.
bool loadHexFile(const std::string& path, ByteImage& image);

// Lists where two images of the same size differ, from address 0 up: at most 15
// lines "[%08X] %02X != %02X\r\n", then the stop message when there are more.
// With `mask`, only the addresses whose mask entry is set are compared. An empty
// text means no difference.
std::string listDifferences(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                            const std::vector<bool>* mask = nullptr);

// Writes the dump of an image: the name line, then 32 bytes per line as
// "%08X: " and two hexadecimal digits per byte, every line end CR LF, no line end
// after the last data line. False when the file cannot be written.
bool writeDumpFile(const std::string& dumpPath, const std::string& name, std::span<const std::uint8_t> image);

struct CompareRequest {
    std::string file1;
    std::string file2;
    std::uint32_t size = 0;          // the "to" address: the images end there
    bool dump = true;  // write "f1.txt" and "f2.txt" into the current directory
};

struct CompareResult {
    enum class Kind { Compared, CannotLoadFile1, CannotLoadFile2 };
    Kind kind = Kind::Compared;
    std::string text;  // what the results dialog shows, or the message for a load failure
    bool identical = false;
};

// The file compare: loads both files into images of `size` bytes, writes the
// dump files when asked (a dump that cannot be written is skipped), and lists
// the differences ("The two files are identical!" when there are none).
CompareResult compareHexFiles(const CompareRequest& request);

}  // namespace zel
