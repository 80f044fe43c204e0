#include "hex/HexRecordReader.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "runtime/PrintableText.h"
#include "runtime/StringFormat.h"

namespace zel {
namespace {

// The reader's messages go straight to standard output, flushed at once.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// Digit values, -1 for every character that is not a hex digit.
constexpr auto kDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<std::int8_t>(10 + i);
        values['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return values;
}();

int hexDigit(char c) {
    return kDigitValues[static_cast<unsigned char>(c)];
}

// Value of the hex digits among the `width` characters at `text`, stopping at the
// first one that is not a digit. The line's terminating NUL stops it too, so it
// never reads past the end of a line.
unsigned hexField(const char* text, int width) {
    unsigned value = 0;
    for (int i = 0; i < width; ++i) {
        int digit = hexDigit(text[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

constexpr int kHeaderLength = 9;  // ":LLAAAATT"
constexpr int kShortestLine = 9;

// Only a regular file or a character device holds a HEX file: a directory
// opens on Linux but reads as an empty file.
bool mayHoldHexFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::file_status status = std::filesystem::status(path, ignored);
    return std::filesystem::is_regular_file(status) || std::filesystem::is_character_file(status);
}

// The value a start address record carries (CS:IP or EIP), its bytes read big-endian.
std::uint32_t startAddressOf(const std::uint8_t* data, int length) {
    std::uint32_t value = 0;
    for (int i = 0; i < length && i < 4; ++i) value = (value << 8) | data[i];
    return value;
}

}  // namespace

HexRecordReader::HexRecordReader(std::string path) : path_(std::move(path)) {}

void HexRecordReader::resetPosition() {
    lineNumber_ = 0;
    endRecordSeen_ = false;
    problem_.clear();
    segmentBase_ = 0;
    linearBase_ = 0;
    recordOffset_ = 0;
    dataLength_ = 0;
}

int HexRecordReader::open() {
    file_.reset();
    lineCount_ = 0;
    resetPosition();
    if (mayHoldHexFile(path_)) file_.reset(std::fopen(path_.c_str(), "re"));
    if (!file_) {
        complain("File %s could not be opened\r\n", path_.c_str());
        return 1;
    }
    if (!prescanAccepts()) {
        say("Invalid hexfile\r\n");
        problem_ = formatString("Invalid hexfile at line %d: no record (shorter than 9 characters, longer than %d "
                                "or not beginning with ':')",
                                lineCount_, kMaxPieceLength - 1);
        file_.reset();
        return 2;
    }
    std::fseek(file_.get(), 0, SEEK_SET);
    say("File %s opened: %d lines\r\n", path_.c_str(), lineCount_);
    return 0;
}

// Every piece counts as a line; each must hold at least 9 characters with its
// line end and begin with ':', so a blank line or an over-long one (whose later
// piece fails) rejects the file.
bool HexRecordReader::prescanAccepts() {
    for (int length = readPiece(); length >= 0; length = readPiece()) {
        ++lineCount_;
        if (length < kShortestLine || line_[0] != ':') return false;
    }
    return true;
}

int HexRecordReader::readPiece() {
    std::FILE* file = file_.get();
    if (!std::fgets(line_, kMaxPieceLength + 1, file)) return -1;
    int length = static_cast<int>(std::strlen(line_));
    if (length >= 2 && line_[length - 2] == '\r' && line_[length - 1] == '\n') {
        line_[length - 2] = '\n';
        line_[--length] = '\0';
    } else if (length >= 1 && line_[length - 1] == '\r') {
        // The piece was cut right after a CR: a LF next completes the line end.
        int following = std::getc(file);
        if (following == '\n') {
            line_[length - 1] = '\n';
        } else if (following != EOF) {
            std::ungetc(following, file);
        }
    }
    return length;
}

void HexRecordReader::rewind() {
    resetPosition();
    if (file_) std::fseek(file_.get(), 0, SEEK_SET);
}

HexRecordResult HexRecordReader::next() {
    if (!file_) return HexRecordResult::End;
    for (;;) {
        int length = readPiece();
        if (length < 0) return HexRecordResult::End;
        if (length > 0 && line_[length - 1] == '\n') line_[--length] = '\0';
        if (length < kShortestLine || line_[0] != ':') {
            say("Invalid hexfile\n");
            problem_ = formatString("Invalid hexfile at line %d: no record", lineNumber_ + 1);
            return HexRecordResult::BadLine;
        }
        ++lineNumber_;
        if (std::optional<HexRecordResult> result = takeRecord(length)) return *result;
    }
}

// Fields are taken by character position; whatever follows the checksum (a lone
// CR, spaces) is ignored, unless it continues the record's digits.
std::optional<HexRecordResult> HexRecordReader::takeRecord(int lineLength) {
    for (int i = 1; i < kHeaderLength; ++i) {
        if (hexDigit(line_[i]) < 0) return badDigit(i);
    }
    unsigned declared = hexField(line_ + 1, 2);
    recordOffset_ = hexField(line_ + 3, 4);
    unsigned type = hexField(line_ + 7, 2);
    dataLength_ = 0;
    if (declared != 0) {
        unsigned headerSum = declared + (recordOffset_ >> 8) + (recordOffset_ & 0xFF) + type;
        HexRecordResult body = takeData(declared, lineLength, headerSum);
        if (body != HexRecordResult::DataRecord) return body;
    }
    switch (type) {
        case 0x00:
            return HexRecordResult::DataRecord;
        case 0x01:
            endRecordSeen_ = true;
            say("End of hexfile\n");
            return HexRecordResult::End;
        case 0x02:
            segmentBase_ = hexField(line_ + kHeaderLength, 4) * 16;
            say("Extended segment address record %08x\n", segmentBase_);
            say("   >%d>%s\n", lineNumber_, printableText(line_).c_str());
            return std::nullopt;
        case 0x04:
            linearBase_ = hexField(line_ + kHeaderLength, 4) * 65536;
            say("Extended linear address record %08x\n", linearBase_);
            say("   >%d>%s\n", lineNumber_, printableText(line_).c_str());
            return std::nullopt;
        case 0x03:
        case 0x05:
            // Common tools write the program's start address; the module has no use for it.
            say("Start address record ignored: %08x\n", startAddressOf(data_, dataLength_));
            dataLength_ = 0;
            return std::nullopt;
        default:
            say("Error - unknown type: %x\n", type);
            problem_ = formatString("Error - unknown type: %x at line %d", type, lineNumber_);
            return HexRecordResult::UnknownType;
    }
}

// Reads the data bytes and checks the checksum. A line too short to hold them
// and the checksum is refused before anything past its end is looked at, and
// so is a line whose digits go on after the checksum: its length field is wrong.
HexRecordResult HexRecordReader::takeData(unsigned declared, int lineLength, unsigned sum) {
    int needed = kHeaderLength + 2 * static_cast<int>(declared) + 2;
    if (lineLength < needed) return badLength(pairsFound(lineLength), declared);
    for (int i = kHeaderLength; i < needed; ++i) {
        if (hexDigit(line_[i]) < 0) return badDigit(i);
    }
    const char* text = line_ + kHeaderLength;
    for (unsigned i = 0; i < declared; ++i, text += 2) {
        data_[i] = static_cast<std::uint8_t>(hexField(text, 2));
        sum += data_[i];
    }
    dataLength_ = static_cast<std::int32_t>(declared);
    unsigned found = hexField(text, 2);
    if (((sum + found) & 0xFF) != 0) {
        complain("Invalid checksum at line %d: %x!=%x\n", lineNumber_, (0x100 - (sum & 0xFF)) & 0xFF, found);
        say("   >>%s\n", printableText(line_).c_str());
        return HexRecordResult::BadChecksum;
    }
    int digitsEnd = needed;
    while (hexDigit(line_[digitsEnd]) >= 0) ++digitsEnd;
    if (digitsEnd > needed) {
        dataLength_ = 0;
        return badLength(pairsFound(digitsEnd), declared);
    }
    return HexRecordResult::DataRecord;
}

// The data bytes a line of `digitsEnd` characters holds besides its header and checksum.
int HexRecordReader::pairsFound(int digitsEnd) {
    int pairs = (digitsEnd - kHeaderLength) / 2;
    return pairs > 0 ? pairs - 1 : 0;
}

HexRecordResult HexRecordReader::badLength(int dataFound, unsigned declared) {
    complain("Invalid length at line %d: %d!=%d\n", lineNumber_, dataFound, static_cast<int>(declared));
    say("   >>%s\n", printableText(line_).c_str());
    return HexRecordResult::BadLength;
}

HexRecordResult HexRecordReader::badDigit(int index) {
    complain("Invalid hex digit at line %d, column %d\n", lineNumber_, index + 1);
    say("   >>%s\n", printableText(line_).c_str());
    return HexRecordResult::BadDigit;
}

void HexRecordReader::complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatStringV(format, args);
    va_end(args);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    problem_ = printableText(text);
}

}  // namespace zel
