/*
 * Loads two HEX files into memory images of one requested size and reports where their bytes
 * differ. compareHexFiles drives the sequence: first file, second file, optional dumps, then the
 * list. A failed load ends the run at once with its own result kind, so dumps are written only
 * after both images loaded.
 */
#include "zelburn/FileCompare.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "hex/HexImage.h"
#include "zelburn/FlasherTexts.h"

namespace zel {
namespace {

constexpr int kMaxListedDifferences = 15;
constexpr std::uint32_t kDumpBytesPerLine = 32;

struct FileCloser {
    // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// With nothrow, a size that cannot be allocated gives a null pointer that valid() reports, not an
// exception. The bytes start uninitialised, so read them only after a successful load.
ByteImage::ByteImage(std::uint32_t size)
    : size_(size), bytes_(size == 0 ? nullptr : new (std::nothrow) std::uint8_t[size]) {}

bool loadHexFile(const std::string& path, ByteImage& image) {
    return HexImage::load(image.data(), image.size(), path);
}

std::string listDifferences(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                            const std::vector<bool>* mask) {
    std::string text;
    int listed = 0;
    const std::size_t size = std::min(first.size(), second.size());
    for (std::size_t address = 0; address < size; ++address) {
        if (first[address] == second[address]) continue;
        // Addresses beyond the end of the mask count as not set: a mask of 4 entries leaves out
        // address 4 and up.
        if (mask != nullptr && (address >= mask->size() || !(*mask)[address])) continue;
        // Tested before a line is added, so exactly 15 differences give no stop message; the 16th
        // triggers it.
        if (listed == kMaxListedDifferences) {
            text += flasher_text::kTooManyDifferences;
            break;
        }
        char line[40];
        std::snprintf(line, sizeof line, "[%08X] %02X != %02X\r\n", static_cast<unsigned>(address),
                      static_cast<unsigned>(first[address]), static_cast<unsigned>(second[address]));
        text += line;
        ++listed;
    }
    return text;
}

bool writeDumpFile(const std::string& dumpPath, const std::string& name, std::span<const std::uint8_t> image) {
    FileHandle file(std::fopen(dumpPath.c_str(), "wb"));
    if (!file) return false;
    std::fprintf(file.get(), "%s\r\n", name.c_str());
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The line break comes before each data line, which leaves a blank line under the name and
        // nothing after the last byte.
        if (i % kDumpBytesPerLine == 0) std::fprintf(file.get(), "\r\n%08X: ", static_cast<unsigned>(i));
        std::fprintf(file.get(), "%02X", static_cast<unsigned>(image[i]));
    }
    // The error flag must be read while the stream is open. release() then keeps the deleter from
    // closing it twice, and fclose stands first in the condition because buffered data can still
    // fail to be written there.
    bool written = std::ferror(file.get()) == 0;
    return std::fclose(file.release()) == 0 && written;
}

CompareResult compareHexFiles(const CompareRequest& request) {
    CompareResult result;
    ByteImage first(request.size);
    if (!first.valid() || !loadHexFile(request.file1, first)) {
        result.kind = CompareResult::Kind::CannotLoadFile1;
        result.text = flasher_text::kCannotLoadFile1;
        return result;
    }
    ByteImage second(request.size);
    if (!second.valid() || !loadHexFile(request.file2, second)) {
        result.kind = CompareResult::Kind::CannotLoadFile2;
        result.text = flasher_text::kCannotLoadFile2;
        return result;
    }
    if (request.dump) {
        writeDumpFile(flasher_text::kDumpFile1, request.file1, first.bytes());
        writeDumpFile(flasher_text::kDumpFile2, request.file2, second.bytes());
    }
    result.text = listDifferences(first.bytes(), second.bytes());
    // An empty list is the only sign of equality, so this must be set before the text is replaced
    // by the message.
    result.identical = result.text.empty();
    if (result.identical) result.text = flasher_text::kIdentical;
    return result;
}

}  // namespace zel
