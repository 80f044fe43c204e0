#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zel {

// A whole Intel HEX file, read once and checked before any of it is used:
// every record's digits, length, checksum and type, and the end record. A
// programming run sends its first report only for a file that passed, so a
// damaged download never costs the program already in the module.
class CheckedHexFile {
public:
    enum class Fault {
        None,
        Unreadable,   // cannot be opened, or a line is no record at all (the reader's first scan)
        BadRecord,    // a record with a bad digit, length, checksum or type
        NoEndRecord,  // the file stops without its end record: cut short
        TooLarge,     // more data than any memory of the module holds
    };

    // One data record, in file order.
    struct Record {
        std::uint32_t address;  // absolute: both address bases added
        int lineNumber;         // from 1
        std::span<const std::uint8_t> data;
    };

    // More data bytes than this are refused: the 24-bit addresses of the module reach no further.
    static constexpr std::size_t kMaxDataBytes = std::size_t{1} << 24;

    // Reads and checks the file; the reader prints its remarks on standard output as it goes.
    explicit CheckedHexFile(std::string path);

    bool ok() const { return fault_ == Fault::None; }
    Fault fault() const { return fault_; }
    // What is wrong, naming the line; empty for a good file.
    const std::string& problem() const { return problem_; }
    const std::string& path() const { return path_; }
    int lineCount() const { return lineCount_; }
    // The data records; none when the file is not ok.
    std::size_t recordCount() const { return records_.size(); }
    Record record(std::size_t index) const;

private:
    struct Place {
        std::uint32_t address;
        int lineNumber;
        std::size_t offset;
        std::size_t length;
    };

    void read();
    void fail(Fault fault, std::string problem);

    std::string path_;
    Fault fault_ = Fault::None;
    std::string problem_;
    int lineCount_ = 0;
    std::vector<Place> records_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace zel
