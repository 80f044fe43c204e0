/*
 * Writes Intel HEX text through a stdio stream, one record at a time. After create, data records
 * and plain lines may come in any mix until finish or abandon closes the stream. Both record kinds
 * pass through writeRecord, which does the formatting and the checksum. writeHexImage runs the
 * whole sequence for one block of memory.
 */
#include "hex/HexFileWriter.h"

#include <algorithm>
#include <cstdio>

namespace zel {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint8_t kDataType = 0x00;
constexpr std::uint8_t kLinearAddressType = 0x04;
constexpr char kEndRecord[] = ":00000001FF";
constexpr std::size_t kImageRecordLength = 20;

char* putHexByte(char* out, std::uint8_t value) {
    out[0] = kHexDigits[value >> 4];
    out[1] = kHexDigits[value & 0x0F];
    return out + 2;
}

}  // namespace

bool HexFileWriter::create(const std::string& path) {
    // Binary mode keeps the CR LF pairs exactly as written.
    file_.reset(std::fopen(path.c_str(), "wbe"));
    if (!file_) return false;
    declaredUpper_ = 0;
    const std::uint8_t upperZero[2] = {0, 0};
    if (writeRecord(kLinearAddressType, 0, upperZero, 2)) return true;
    // Closing here leaves the writer not open, so later calls return false instead of continuing a
    // file without its opening record.
    file_.reset();
    return false;
}

bool HexFileWriter::writeDataRecord(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
    // The length field is one byte, and the record buffer is sized for 255 data bytes.
    if (!file_ || count > 255) return false;
    std::uint32_t upper = address >> 16;
    // Address 0x12345 has the upper half 1, so a record with 00 01 goes first and the data record
    // carries 0x2345. Going back to a lower address declares 0 again.
    if (upper != declaredUpper_) {
        const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
        if (!writeRecord(kLinearAddressType, 0, value, 2)) return false;
        // Stored only after a successful write, so a failed declaration is attempted again with
        // the next record.
        declaredUpper_ = upper;
    }
    return writeRecord(kDataType, static_cast<std::uint16_t>(address), bytes, count);
}

bool HexFileWriter::writeRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t* bytes, std::size_t count) {
    // ':' length offset type data checksum CR LF
    char record[1 + 2 + 4 + 2 + 2 * 255 + 2 + 2];
    const auto length = static_cast<std::uint8_t>(count);
    const auto high = static_cast<std::uint8_t>(offset >> 8);
    const auto low = static_cast<std::uint8_t>(offset);
    unsigned sum = length + high + low + type;
    char* out = record;
    *out++ = ':';
    out = putHexByte(out, length);
    out = putHexByte(out, high);
    out = putHexByte(out, low);
    out = putHexByte(out, type);
    for (std::size_t i = 0; i < count; ++i) {
        out = putHexByte(out, bytes[i]);
        sum += bytes[i];
    }
    // The checksum brings the sum of all bytes to 0 modulo 256. For the opening record the sum is
    // 2 + 4 = 6, giving 0xFA; a sum of 0 gives 0x100, which the cast turns into 0.
    out = putHexByte(out, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    *out++ = '\r';
    *out++ = '\n';
    std::size_t size = static_cast<std::size_t>(out - record);
    return std::fwrite(record, 1, size, file_.get()) == size;
}

bool HexFileWriter::writeLine(const std::string& text) {
    if (!file_) return false;
    std::fwrite(text.data(), 1, text.size(), file_.get());
    std::fwrite("\r\n", 1, 2, file_.get());
    // The stream's error flag stays set, so this also reports a write that failed earlier.
    return !std::ferror(file_.get());
}

bool HexFileWriter::finish() {
    if (!file_) return false;
    std::fwrite(kEndRecord, 1, sizeof kEndRecord - 1, file_.get());
    bool written = !std::ferror(file_.get());
    // Buffered data may reach the disk only in fclose, so its result counts too. It stands first
    // so that the file is closed even after a failed write, and release() keeps file_ from closing
    // it twice.
    return std::fclose(file_.release()) == 0 && written;
}

void HexFileWriter::abandon() {
    file_.reset();
}

bool writeHexImage(const std::string& path, const std::uint8_t* bytes, std::size_t count) {
    HexFileWriter writer;
    if (!writer.create(path)) return false;
    for (std::size_t offset = 0; offset < count; offset += kImageRecordLength) {
        // 45 bytes become records of 20, 20 and 5; a count of 0 leaves only the opening and end
        // records.
        std::size_t length = std::min(kImageRecordLength, count - offset);
        // The result can be ignored, because a failed write sets the error flag that finish
        // checks.
        writer.writeDataRecord(static_cast<std::uint32_t>(offset), bytes + offset, length);
    }
    return writer.finish();
}

}  // namespace zel
