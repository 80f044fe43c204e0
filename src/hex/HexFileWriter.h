#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hex/StdioFile.h"

namespace zel {

// Writes an Intel HEX file: an opening extended linear address record of 0, data
// records, plain lines, and the end record without a line end after it. Every
// other line ends with CR LF. Addresses at or above 0x10000 get an extended
// linear address record whenever their upper 16 bits differ from the last one
// the file declared; files below 0x10000 hold no record but the opening one.
class HexFileWriter {
public:
    HexFileWriter() = default;
    HexFileWriter(const HexFileWriter&) = delete;
    HexFileWriter& operator=(const HexFileWriter&) = delete;
    // An unfinished file is closed without the end record.
    virtual ~HexFileWriter() = default;

    // Creates (or replaces) the file and writes the opening record. False when the
    // file cannot be created; nothing is written then.
    bool create(const std::string& path);
    // One data record of `count` bytes (0 to 255). False when no file is open or
    // count is above 255; nothing is written then.
    bool writeDataRecord(std::uint32_t address, const std::uint8_t* bytes, std::size_t count);
    // The text followed by CR LF.
    bool writeLine(const std::string& text);
    // Writes the end record and closes the file. False when any write since
    // create failed (a full disk, say) or no file was open.
    bool finish();
    // Closes the file without the end record.
    void abandon();

    bool isOpen() const { return file_ != nullptr; }

private:
    bool writeRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t* bytes, std::size_t count);

    StdioFile file_;
    std::uint32_t declaredUpper_ = 0;
};

// Writes `count` bytes starting at address 0 in data records of 20 bytes. False
// when the file could not be created or written.
bool writeHexImage(const std::string& path, const std::uint8_t* bytes, std::size_t count);

}  // namespace zel
