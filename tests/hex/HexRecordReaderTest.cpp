/*
 * Feeds HexRecordReader small files and checks its results, its decoded records and the exact text
 * it prints. open() scans all lines first and returns 0, 1 when the file cannot be opened, or 2
 * when a line cannot be a record; next() then steps to the next data record, the end or an error,
 * applying address records on the way. The value-parameterised suites hold one table for each of
 * these stages, and the fixture supplies the temporary file and a loop that collects records.
 * Later tests cover line ends, overlong lines, rewinding and reopening.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hex/HexRecordReader.h"
#include "hex/HexTestSupport.h"

namespace zel {
namespace {

using hextest::StdoutCapture;
using hextest::TempDir;
using hextest::writeFile;

// One data record as the reader gave it, with its bytes copied so that they do not depend on the
// reader's later state. The defaulted comparison lets whole vectors of records be compared at
// once.
struct Record {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    int lineNumber;
    bool operator==(const Record&) const = default;
};

// GoogleTest calls this to show a record when a comparison fails. The stream is put back to
// decimal after the address, since std::hex would otherwise stay on for the size and line.
void PrintTo(const Record& record, std::ostream* out) {
    *out << "{0x" << std::hex << record.address << ", " << std::dec << record.bytes.size() << " bytes, line "
         << record.lineNumber << "}";
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at each step and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

class HexRecordReaderTest : public ::testing::Test {
protected:
    std::string writeHex(const std::string& content) {
        writeFile(path, content);
        return path;
    }

    // Reads every record up to the first result that is not a data record.
    HexRecordResult walk(HexRecordReader& reader, std::vector<Record>& records) {
        HexRecordResult result;
        // The result that ends the loop is returned and adds no record, so a caller can tell a
        // normal end from an error.
        while ((result = reader.next()) == HexRecordResult::DataRecord) {
            records.push_back({reader.address(),
                               std::vector<std::uint8_t>(reader.data(), reader.data() + reader.dataLength()),
                               reader.lineNumber()});
        }
        return result;
    }

    TempDir dir;
    // Built from dir, which must therefore be declared first.
    std::string path = dir.file("in.hex");
};

TEST_F(HexRecordReaderTest, DataRecordGivesItsOffsetAndBytes) {
    // The second record uses lower-case digits and repeats the address of the first; both are
    // decoded and kept, since the reader does not merge or reject repeats.
    HexRecordReader reader(writeHex(":020010000102EB\n:020010000a0bd9\n:00000001FF\n"));
    ASSERT_EQ(reader.open(), 0);
    std::vector<Record> records;
    EXPECT_EQ(walk(reader, records), HexRecordResult::End);
    EXPECT_EQ(records, (std::vector<Record>{{0x10, {0x01, 0x02}, 1}, {0x10, {0x0A, 0x0B}, 2}}));
    EXPECT_EQ(reader.lineCount(), 3);
}

struct AddressCase {
    const char* name;
    const char* content;
    std::uint32_t address;
    // What is printed after the line that open() prints; empty when there is no address record.
    const char* messages;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordAddress : public HexRecordReaderTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(RecordAddress, AddsBothBasesToTheOffset) {
    const AddressCase& c = GetParam();
    HexRecordReader reader(writeHex(c.content));
    // Started before open(), so the output includes the line with the number of lines.
    StdoutCapture capture(dir.file("out.txt"));
    ASSERT_EQ(reader.open(), 0);
    ASSERT_EQ(reader.next(), HexRecordResult::DataRecord);
    std::string output = capture.text();
    EXPECT_EQ(reader.address(), c.address);
    EXPECT_EQ(reader.dataLength(), 2);
    // In each case the data record is the last line, so the current line number equals the line
    // count.
    EXPECT_EQ(reader.lineNumber(), reader.lineCount());
    std::string opened = "File " + path + " opened: " + std::to_string(reader.lineCount()) + " lines\r\n";
    EXPECT_EQ(output, opened + c.messages);
}

// A linear base is the record's value shifted left by 16 bits: 0001 gives 0x10000. A segment base
// is shifted by 4: 1000 gives 0x10000 as well. The two kinds add up, 0x10000 + 0x10000 + 0x10 =
// 0x20010, while a second linear record replaces the first, giving 0x30010 for value 0003.
INSTANTIATE_TEST_SUITE_P(
    HexRecordReader, RecordAddress,
    ::testing::Values(AddressCase{"NoBase", ":020010000102EB\n", 0x10, ""},
                      AddressCase{"Linear", ":020000040001F9\n:020010000102EB\n", 0x10010,
                                  "Extended linear address record 00010000\n   >1>:020000040001F9\n"},
                      AddressCase{"Segment", ":020000021000EC\n:020010000102EB\n", 0x10010,
                                  "Extended segment address record 00010000\n   >1>:020000021000EC\n"},
                      AddressCase{"LinearAndSegmentAdd", ":020000040001F9\n:020000021000EC\n:020010000102EB\n", 0x20010,
                                  "Extended linear address record 00010000\n   >1>:020000040001F9\n"
                                  "Extended segment address record 00010000\n   >2>:020000021000EC\n"},
                      AddressCase{"LaterLinearReplacesEarlier", ":020000040001F9\n:020000040003F7\n:020010000102EB\n",
                                  0x30010,
                                  "Extended linear address record 00010000\n   >1>:020000040001F9\n"
                                  "Extended linear address record 00030000\n   >2>:020000040003F7\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NextCase {
    const char* name;
    const char* content;
    HexRecordResult result;
    // Compared for data records alone; the zero in the other cases is a filler.
    int dataLength;
    const char* messages;
};

void PrintTo(const NextCase& c, std::ostream* out) {
    *out << c.name;
}

class NextResult : public HexRecordReaderTest, public ::testing::WithParamInterface<NextCase> {};

TEST_P(NextResult, ReportsTheFirstRecordsOutcome) {
    const NextCase& c = GetParam();
    HexRecordReader reader(writeHex(c.content));
    ASSERT_EQ(reader.open(), 0);
    // Started after open(), so the expected messages are those of next() alone.
    StdoutCapture capture(dir.file("out.txt"));
    EXPECT_EQ(reader.next(), c.result);
    EXPECT_EQ(capture.text(), c.messages);
    if (c.result == HexRecordResult::DataRecord) {
        EXPECT_EQ(reader.dataLength(), c.dataLength);
    }
}

// Length errors show the bytes found, then the bytes claimed. The count found is the whole digit
// pairs after the nine-character header, less one for the checksum: AABB is two pairs, so 1!=16,
// and 33 digits are 16 pairs, so 15!=16. With no pairs it is given as 0. Checksum errors show the
// computed value first, then the one in the file. Columns count from 1 with the colon as the
// first, which puts the G at 12. Skipped start address records still have their checksum verified,
// but the end record's is not.
INSTANTIATE_TEST_SUITE_P(
    HexRecordReader, NextResult,
    ::testing::Values(NextCase{"EndRecord", ":00000001FF\n", HexRecordResult::End, 0, "End of hexfile\n"},
                      NextCase{"EndRecordWithWrongChecksumIsAccepted", ":00000001FE\n", HexRecordResult::End, 0,
                               "End of hexfile\n"},
                      NextCase{"ZeroLengthDataRecord", ":00001000F0\n", HexRecordResult::DataRecord, 0, ""},
                      NextCase{"WrongChecksum", ":020010000102EC\n", HexRecordResult::BadChecksum, 0,
                               "Invalid checksum at line 1: eb!=ec\n   >>:020010000102EC\n"},
                      // Start address records are skipped: the next record is the result.
                      NextCase{"StartSegmentAddressType03IsSkipped", ":0400000300003800C1\n:020010000102EB\n",
                               HexRecordResult::DataRecord, 2, "Start address record ignored: 00003800\n"},
                      NextCase{"StartLinearAddressType05IsSkipped", ":04000005000000CD2A\n", HexRecordResult::End, 0,
                               "Start address record ignored: 000000cd\n"},
                      NextCase{"StartAddressWithWrongChecksum", ":04000005000000CD2B\n", HexRecordResult::BadChecksum,
                               0, "Invalid checksum at line 1: 2a!=2b\n   >>:04000005000000CD2B\n"},
                      NextCase{"OtherTypesStayUnknown", ":0400000600000000F6\n", HexRecordResult::UnknownType, 0,
                               "Error - unknown type: 6\n"},
                      NextCase{"LineShorterThanItsLength", ":10000000AABB\n", HexRecordResult::BadLength, 0,
                               "Invalid length at line 1: 1!=16\n   >>:10000000AABB\n"},
                      NextCase{"LineWithoutChecksum", ":020010000102\n", HexRecordResult::BadLength, 0,
                               "Invalid length at line 1: 1!=2\n   >>:020010000102\n"},
                      // One character short of a 16-byte record: a length error, whatever the digits left
                      // happen to add up to. With one data digit dropped, the data and the first checksum
                      // digit, read one place early, would sum right with the last digit alone.
                      NextCase{"LastChecksumDigitCut", ":1000000068798A9BACBDCEDFF0011223344556677\n",
                               HexRecordResult::BadLength, 0,
                               "Invalid length at line 1: 15!=16\n"
                               "   >>:1000000068798A9BACBDCEDFF0011223344556677\n"},
                      NextCase{"OneDataDigitDropped", ":1000000068798A9BACBDCEDFF0112233445566778\n",
                               HexRecordResult::BadLength, 0,
                               "Invalid length at line 1: 15!=16\n"
                               "   >>:1000000068798A9BACBDCEDFF0112233445566778\n"},
                      NextCase{"HeaderOnlyWithLength", ":FF000000\n", HexRecordResult::BadLength, 0,
                               "Invalid length at line 1: 0!=255\n   >>:FF000000\n"},
                      // A length field too small leaves digits after the checksum.
                      NextCase{"DigitsGoOnAfterTheChecksum", ":0100100001EE0203\n", HexRecordResult::BadLength, 0,
                               "Invalid length at line 1: 3!=1\n   >>:0100100001EE0203\n"},
                      // Digits are not read up to the first odd character: every one is checked.
                      NextCase{"BadDigitInTheData", ":0200100001G2EB\n", HexRecordResult::BadDigit, 0,
                               "Invalid hex digit at line 1, column 12\n   >>:0200100001G2EB\n"},
                      NextCase{"BadDigitInTheHeader", ":02001x000102EB\n", HexRecordResult::BadDigit, 0,
                               "Invalid hex digit at line 1, column 7\n   >>:02001x000102EB\n"},
                      NextCase{"BadDigitInTheChecksum", ":020010000102E \n", HexRecordResult::BadDigit, 0,
                               "Invalid hex digit at line 1, column 15\n   >>:020010000102E \n"},
                      // A file's bytes are quoted with their control bytes spelled out.
                      NextCase{"QuotedLineShowsControlBytes", ":020010000102EC\x1b[2J\a\n",
                               HexRecordResult::BadChecksum, 0,
                               "Invalid checksum at line 1: eb!=ec\n   >>:020010000102EC\\x1b[2J\\x07\n"},
                      // Nine characters with the line end pass the first scan, eight are left to read.
                      NextCase{"EightCharacterLine", ":0000000\n", HexRecordResult::BadLine, 0, "Invalid hexfile\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The problem is the reader's first message for the failure, naming the line,
// so that a caller can log it; the end record is told apart from a file that stops.
TEST_F(HexRecordReaderTest, ProblemNamesTheLineAndTheEndRecordIsToldApart) {
    HexRecordReader damaged(writeHex(":020010000102EB\n:020000040001F9\n:020012000102EA\n:00000001FF\n"));
    ASSERT_EQ(damaged.open(), 0);
    EXPECT_EQ(damaged.problem(), "");
    ASSERT_EQ(damaged.next(), HexRecordResult::DataRecord);
    EXPECT_EQ(damaged.next(), HexRecordResult::BadChecksum);
    EXPECT_EQ(damaged.problem(), "Invalid checksum at line 3: e9!=ea");
    EXPECT_FALSE(damaged.endRecordSeen());

    HexRecordReader unknown(writeHex(":020010000102EB\n:0400000600000000F6\n"));
    ASSERT_EQ(unknown.open(), 0);
    ASSERT_EQ(unknown.next(), HexRecordResult::DataRecord);
    EXPECT_EQ(unknown.next(), HexRecordResult::UnknownType);
    // The problem text adds the line number, which the printed message for an unknown type does
    // not have.
    EXPECT_EQ(unknown.problem(), "Error - unknown type: 6 at line 2");

    HexRecordReader blank(writeHex(":020010000102EB\n\n:00000001FF\n"));
    // The blank line is found by the first scan, so the problem is set before any call of next().
    EXPECT_EQ(blank.open(), 2);
    EXPECT_EQ(blank.problem(),
              "Invalid hexfile at line 2: no record (shorter than 9 characters, longer than 765 or not beginning "
              "with ':')");

    HexRecordReader cut(writeHex(":020010000102EB\n"));
    ASSERT_EQ(cut.open(), 0);
    ASSERT_EQ(cut.next(), HexRecordResult::DataRecord);
    // A file that just stops gives End like a complete one, so a caller who cares about a cut file
    // must also ask endRecordSeen().
    EXPECT_EQ(cut.next(), HexRecordResult::End);
    EXPECT_FALSE(cut.endRecordSeen());
    HexRecordReader whole(writeHex(":020010000102EB\n:00000001FF\n"));
    ASSERT_EQ(whole.open(), 0);
    ASSERT_EQ(whole.next(), HexRecordResult::DataRecord);
    EXPECT_EQ(whole.next(), HexRecordResult::End);
    EXPECT_TRUE(whole.endRecordSeen());
}

TEST_F(HexRecordReaderTest, LongestRecordIsReadWhole) {
    std::string line = ":FF000000";
    // The length byte starts the sum; address and type are zero. 0xFF + 255 * 0xA5 = 0xA55A, so
    // the checksum is 0x100 - 0x5A = 0xA6.
    unsigned sum = 0xFF;
    for (int i = 0; i < 255; ++i) {
        line += "A5";
        sum += 0xA5;
    }
    // Two digits and the terminating zero.
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    HexRecordReader reader(writeHex(line + checksum + "\r\n"));
    ASSERT_EQ(reader.open(), 0);
    ASSERT_EQ(reader.next(), HexRecordResult::DataRecord);
    // 255 is the largest length the two-digit field can state. The line has 9 + 510 + 2 = 521
    // characters, well within the limit of 765.
    ASSERT_EQ(reader.dataLength(), 255);
    EXPECT_EQ(reader.data()[0], 0xA5);
    EXPECT_EQ(reader.data()[254], 0xA5);
}

struct OpenCase {
    const char* name;
    std::string content;
    int openResult;
    int lineCount;
    // The folder is created when a test runs, so the table cannot hold the real path.
    const char* messages;  // {path} stands for the file's path
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenResult : public HexRecordReaderTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenResult, FirstScanJudgesEveryLine) {
    const OpenCase& c = GetParam();
    HexRecordReader reader(writeHex(c.content));
    StdoutCapture capture(dir.file("out.txt"));
    EXPECT_EQ(reader.open(), c.openResult);
    // The placeholder is filled in here; texts without it pass through unchanged.
    EXPECT_EQ(capture.text(), replaceAll(c.messages, "{path}", path));
    EXPECT_EQ(reader.lineCount(), c.lineCount);
    if (c.openResult != 0) {
        EXPECT_EQ(reader.next(), HexRecordResult::End) << "a refused file stays closed";
    }
}

// A valid record filled up with spaces to `length` characters, not counting `end`. `length` must
// be at least the record's 15 characters, or the unsigned subtraction wraps round to a huge count.
std::string paddedRecord(size_t length, const std::string& end) {
    std::string line = ":020010000102EB";
    return line + std::string(length - line.size(), ' ') + end;
}

INSTANTIATE_TEST_SUITE_P(
    HexRecordReader, OpenResult,
    ::testing::Values(
        OpenCase{"EmptyFile", "", 0, 0, "File {path} opened: 0 lines\r\n"},
        OpenCase{"ThreeLines", ":020010000102EB\n:020010000102EB\n:00000001FF\n", 0, 3,
                 "File {path} opened: 3 lines\r\n"},
        OpenCase{"LastLineWithoutLineEnd", ":020010000102EB\n:00000001FF", 0, 2, "File {path} opened: 2 lines\r\n"},
        OpenCase{"CrLfLines", ":020010000102EB\r\n:00000001FF\r\n", 0, 2, "File {path} opened: 2 lines\r\n"},
        OpenCase{"BlankLastLine", ":00000001FF\n\n", 2, 2, "Invalid hexfile\r\n"},
        OpenCase{"BlankLastCrLfLine", ":00000001FF\r\n\r\n", 2, 2, "Invalid hexfile\r\n"},
        OpenCase{"LineWithoutColon", ":020010000102EB\n020010000102EB\n:00000001FF\n", 2, 2, "Invalid hexfile\r\n"},
        // Seven characters and a CR LF count as eight, like a seven-character line with a LF.
        OpenCase{"ShortCrLfLine", ":000000\r\n", 2, 1, "Invalid hexfile\r\n"},
        OpenCase{"LineOf765Characters", paddedRecord(765, "\n"), 0, 1, "File {path} opened: 1 lines\r\n"},
        OpenCase{"LineOf765CharactersAndCrLf", paddedRecord(765, "\r\n"), 0, 1, "File {path} opened: 1 lines\r\n"},
        OpenCase{"LineOf766Characters", paddedRecord(766, "\n"), 2, 2, "Invalid hexfile\r\n"},
        OpenCase{"LineOf766CharactersAndCrLf", paddedRecord(766, "\r\n"), 2, 2, "Invalid hexfile\r\n"},
        OpenCase{"LineOf5000Characters", paddedRecord(5000, "\n"), 2, 2, "Invalid hexfile\r\n"},
        // A long line's later piece that looks like a record counts as a line of its own.
        OpenCase{"LongLineInTwoPieces", paddedRecord(766, ":00000001FF\n"), 0, 2, "File {path} opened: 2 lines\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HexRecordReaderTest, MissingFileCannotBeOpened) {
    std::string missing = dir.file("missing.hex");
    HexRecordReader reader(missing);
    StdoutCapture capture(dir.file("out.txt"));
    // 1 means that the file could not be opened, 2 that its content was refused.
    EXPECT_EQ(reader.open(), 1);
    EXPECT_EQ(capture.text(), "File " + missing + " could not be opened\r\n");
    // After a failed open next() reports the end, so a loop over the records simply does nothing.
    EXPECT_EQ(reader.next(), HexRecordResult::End);
}

// A directory opens on Linux and reads as an empty file; it is no HEX file.
TEST_F(HexRecordReaderTest, DirectoryCannotBeOpened) {
    HexRecordReader reader(dir.file(""));
    StdoutCapture capture(dir.file("out.txt"));
    EXPECT_EQ(reader.open(), 1);
    EXPECT_EQ(capture.text(), "File " + dir.file("") + " could not be opened\r\n");
    EXPECT_EQ(reader.next(), HexRecordResult::End);
}

TEST_F(HexRecordReaderTest, UnopenedReaderIsAtTheEnd) {
    HexRecordReader reader(writeHex(":020010000102EB\n"));
    // The file holds a good record, so the end reported here comes from the missing open().
    EXPECT_EQ(reader.next(), HexRecordResult::End);
}

TEST_F(HexRecordReaderTest, CrLfFileReadsLikeLfFile) {
    const std::string lines[] = {":020000040001F9", ":020010000102EB", ":03002000AABBCCAC", ":00000001FF"};
    std::string withLf, withCrLf;
    for (const auto& line : lines) {
        withLf += line + "\n";
        withCrLf += line + "\r\n";
    }
    std::vector<Record> fromLf, fromCrLf;
    // Both readers use the same path, so this one must finish its walk before the CR LF text
    // overwrites the file below.
    HexRecordReader lfReader(writeHex(withLf));
    ASSERT_EQ(lfReader.open(), 0);
    EXPECT_EQ(walk(lfReader, fromLf), HexRecordResult::End);

    HexRecordReader crLfReader(writeHex(withCrLf));
    StdoutCapture capture(dir.file("out.txt"));
    ASSERT_EQ(crLfReader.open(), 0);
    EXPECT_EQ(walk(crLfReader, fromCrLf), HexRecordResult::End);
    std::string output = capture.text();

    EXPECT_EQ(fromCrLf, fromLf);
    // Without this check two empty lists would also count as equal.
    EXPECT_EQ(fromLf.size(), 2u);
    // The quoted address record is followed directly by a line feed: the carriage return was
    // dropped before printing.
    EXPECT_NE(output.find("   >1>:020000040001F9\n"), std::string::npos) << output;
}

TEST_F(HexRecordReaderTest, PaddedAndSplitLinesReadByPosition) {
    // The first piece is the record and its spaces, 766 characters in all; the end record follows
    // as a piece of its own. The spaces after the checksum are neither bytes nor bad digits, so
    // the record still gives two bytes.
    HexRecordReader reader(writeHex(paddedRecord(766, ":00000001FF\n")));
    ASSERT_EQ(reader.open(), 0);
    std::vector<Record> records;
    EXPECT_EQ(walk(reader, records), HexRecordResult::End);
    EXPECT_EQ(records, (std::vector<Record>{{0x10, {0x01, 0x02}, 1}}));
    EXPECT_EQ(reader.lineNumber(), 2);
}

TEST_F(HexRecordReaderTest, RewindStartsAFreshPassWithBasesCleared) {
    HexRecordReader reader(writeHex(":020010000102EB\n:020000040001F9\n:020020000102DB\n:00000001FF\n"));
    ASSERT_EQ(reader.open(), 0);
    std::vector<Record> first, second;
    EXPECT_EQ(walk(reader, first), HexRecordResult::End);
    // The first pass ends with base 0x10000 in force. If it survived the rewind, the first record
    // would come back at 0x10010 instead of 0x10. The line count is kept, as the file is not
    // scanned anew.
    reader.rewind();
    EXPECT_EQ(reader.lineNumber(), 0);
    EXPECT_EQ(reader.lineCount(), 4);
    EXPECT_EQ(walk(reader, second), HexRecordResult::End);
    const std::vector<Record> expected{{0x10, {0x01, 0x02}, 1}, {0x10020, {0x01, 0x02}, 3}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

TEST_F(HexRecordReaderTest, ReopeningStartsOver) {
    HexRecordReader reader(writeHex(":020000040001F9\n:020010000102EB\n"));
    ASSERT_EQ(reader.open(), 0);
    ASSERT_EQ(reader.next(), HexRecordResult::DataRecord);
    // The second open() comes in mid-file with a base already set; line number and address must
    // both return to zero.
    ASSERT_EQ(reader.open(), 0);
    EXPECT_EQ(reader.lineCount(), 2);
    EXPECT_EQ(reader.lineNumber(), 0);
    EXPECT_EQ(reader.address(), 0u);
    ASSERT_EQ(reader.next(), HexRecordResult::DataRecord);
    // Again 0x10000 + 0x10: the address record was read afresh and its base not added twice.
    EXPECT_EQ(reader.address(), 0x10010u);
}

}  // namespace
}  // namespace zel
