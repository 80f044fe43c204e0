#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hex/StdioFile.h"

namespace zel {

// What HexRecordReader::next found. DataRecord is a record to use, End means
// finished; anything above End is a failure.
enum class HexRecordResult : int {
    DataRecord = 0,
    End = 1,
    BadLine = 2,
    BadLength = 3,
    BadChecksum = 4,
    UnknownType = 5,
    BadDigit = 6,  // a character of the record that is not a hexadecimal digit
};

// Walks an Intel HEX file record by record, handing out each data record with its
// absolute address. Extended segment (02) and extended linear (04) address
// records are consumed on the way and both bases add up; start address records
// (03, 05) are skipped. The reader reports what it does on standard output.
class HexRecordReader {
public:
    // Longest piece of a line taken in one read; longer lines arrive in pieces.
    static constexpr int kMaxPieceLength = 766;

    explicit HexRecordReader(std::string path);
    HexRecordReader(const HexRecordReader&) = delete;
    HexRecordReader& operator=(const HexRecordReader&) = delete;
    virtual ~HexRecordReader() = default;

    // 0 when the file can be read, 1 when it cannot be opened or is neither a
    // regular file nor a character device (a directory), 2 when a line is
    // too short or does not begin with ':' (nothing is handed out from such a file).
    int open();
    HexRecordResult next();
    // Back to the first record for another pass; the line count stays.
    void rewind();

    std::uint32_t address() const { return recordOffset_ + linearBase_ + segmentBase_; }
    int dataLength() const { return dataLength_; }
    const std::uint8_t* data() const { return data_; }
    int lineCount() const { return lineCount_; }
    int lineNumber() const { return lineNumber_; }
    const std::string& path() const { return path_; }
    // True once the end record (type 01) was read; End without it means the
    // file simply stopped.
    bool endRecordSeen() const { return endRecordSeen_; }
    // What the last failed open or next found wrong, naming the line (the first
    // of the messages it printed); empty while nothing failed.
    const std::string& problem() const { return problem_; }

private:
    void resetPosition();
    // Reads the next piece of a line into line_, a CR LF end arriving as LF.
    // Returns its length, or -1 at the end of the file.
    int readPiece();
    bool prescanAccepts();
    // The result of the line just read, or nothing when it was an address record.
    std::optional<HexRecordResult> takeRecord(int lineLength);
    HexRecordResult takeData(unsigned declared, int lineLength, unsigned sum);
    // Prints the message and keeps it as the problem.
    void complain(const char* format, ...) __attribute__((format(printf, 2, 3)));
    HexRecordResult badDigit(int column);
    HexRecordResult badLength(int dataFound, unsigned declared);
    static int pairsFound(int digitsEnd);

    std::string path_;
    StdioFile file_;
    std::int32_t lineCount_ = 0;
    std::int32_t lineNumber_ = 0;
    std::uint32_t segmentBase_ = 0;
    std::uint32_t linearBase_ = 0;
    std::uint32_t recordOffset_ = 0;
    std::int32_t dataLength_ = 0;
    bool endRecordSeen_ = false;
    std::string problem_;
    std::uint8_t data_[256] = {};
    char line_[kMaxPieceLength + 2] = {};
};

}  // namespace zel
