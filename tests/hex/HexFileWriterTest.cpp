/*
 * Writes HEX files through HexFileWriter and writeHexImage and compares them with the expected
 * text, or loads them back and compares the bytes. A writer is taken through create, data records
 * and finish; create puts down an opening address record and finish adds the end record. Other
 * tests leave that path: a writer abandoned or destroyed early, a path that cannot be created, a
 * record too long, a full disk. The layout tests check how an image is cut into records, and the
 * round trips rely on HexImage::load to undo the writing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hex/HexFileWriter.h"
#include "hex/HexImage.h"
#include "hex/HexRecordReader.h"
#include "hex/HexTestSupport.h"

namespace zel {
namespace {

using hextest::readFile;
using hextest::TempDir;
using hextest::writeFile;

// The address record with base zero that create() writes before any data.
constexpr char kOpening[] = ":020000040000FA\r\n";
// The end record closes the file with no line end after it, so comparisons append it bare.
constexpr char kEnd[] = ":00000001FF";

// The piece after the last CR LF is kept even when empty, so a text that ends in CR LF gives an
// empty last line. That lets a test notice a line end after the end record.
std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// std::mt19937 gives the same sequence for the same seed on every platform, so a failure can be
// repeated. The cast keeps the low eight bits of each number.
std::vector<std::uint8_t> randomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

class HexFileWriterTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("out.hex");
};

TEST_F(HexFileWriterTest, WritesOpeningDataAndEndRecords) {
    HexFileWriter writer;
    ASSERT_TRUE(writer.create(path));
    const std::uint8_t bytes[] = {0x01, 0x02};
    EXPECT_TRUE(writer.writeDataRecord(0x0010, bytes, 2));
    EXPECT_TRUE(writer.finish());
    EXPECT_FALSE(writer.isOpen());
    // The data record adds up to 02 + 10 + 01 + 02 = 0x15, hence the checksum EB.
    EXPECT_EQ(readFile(path), std::string(kOpening) + ":020010000102EB\r\n" + kEnd);
}

TEST_F(HexFileWriterTest, ImageOfTwentyBytesIsOneRecord) {
    std::vector<std::uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(writeHexImage(path, bytes.data(), bytes.size()));
    // Length 0x14 plus the bytes 0 to 19, which add up to 0xBE, makes 0xD2 and the checksum 2E.
    EXPECT_EQ(readFile(path), std::string(kOpening) + ":14000000000102030405060708090A0B0C0D0E0F101112132E\r\n" + kEnd);
}

struct LayoutCase {
    size_t count;
    std::vector<std::string> headers;  // length, address and type of each data record
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.count << " bytes";
}

class ImageLayout : public HexFileWriterTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ImageLayout, SplitsIntoRecordsOfTwentyBytes) {
    const LayoutCase& c = GetParam();
    std::vector<std::uint8_t> bytes = randomBytes(c.count, 7);
    ASSERT_TRUE(writeHexImage(path, bytes.data(), bytes.size()));
    std::vector<std::string> lines = splitCrLf(readFile(path));
    // Two lines more than the data records: the opening record and the end record. The loop below
    // relies on this count for its indexing.
    ASSERT_EQ(lines.size(), c.headers.size() + 2);
    EXPECT_EQ(lines.front() + "\r\n", kOpening);
    EXPECT_EQ(lines.back(), kEnd) << "the end record has no line end after it";
    for (size_t i = 0; i < c.headers.size(); ++i) {
        EXPECT_EQ(lines[i + 1].substr(0, 9), c.headers[i]) << "record " << i;
    }
}

// All records but the last are 20 bytes long. The four-digit address holds the offset alone, so
// this suits images below 64 KiB. With 12 records and a last length of 15 it covers 11 * 20 + 15 =
// 235 bytes, the last record starting at 220 = 0xDC.
std::vector<std::string> twentyByteHeaders(int records, int lastLength) {
    std::vector<std::string> headers;
    char header[16];
    for (int i = 0; i < records; ++i) {
        std::snprintf(header, sizeof header, ":%02X%04X00", i + 1 < records ? 20 : lastLength, i * 20);
        headers.push_back(header);
    }
    return headers;
}

// An image of zero bytes has no data record at all: just the opening and end records.
INSTANTIATE_TEST_SUITE_P(HexFileWriter, ImageLayout,
                         ::testing::Values(LayoutCase{0, {}}, LayoutCase{1, {":01000000"}},
                                           LayoutCase{21, {":14000000", ":01001400"}},
                                           LayoutCase{235, twentyByteHeaders(12, 15)}),
                         [](const auto& info) { return std::to_string(info.param.count) + "Bytes"; });

TEST_F(HexFileWriterTest, EepromImageEndsWithAFifteenByteRecordAt0xDC) {
    std::vector<std::uint8_t> bytes = randomBytes(235, 5);
    ASSERT_TRUE(writeHexImage(path, bytes.data(), bytes.size()));
    std::vector<std::string> lines = splitCrLf(readFile(path));
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[11].substr(0, 9), ":1400C800");
    EXPECT_EQ(lines[12].substr(0, 9), ":0F00DC00");
    // Header, 15 bytes as 30 digits, and two checksum digits: 41 characters.
    EXPECT_EQ(lines[12].size(), 9u + 2 * 15 + 2);
}

class ImageRoundTrip : public HexFileWriterTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ImageRoundTrip, LoadGivesBackTheSameBytes) {
    size_t count = GetParam();
    // Seeding with the size gives each case its own repeatable bytes.
    std::vector<std::uint8_t> bytes = randomBytes(count, static_cast<unsigned>(count));
    ASSERT_TRUE(writeHexImage(path, bytes.data(), bytes.size()));
    std::vector<std::uint8_t> loaded(count);
    ASSERT_TRUE(HexImage::load(loaded, path));
    EXPECT_EQ(loaded, bytes);
}

// 0x10000 + 50 puts a record across the 64 KiB line and needs an extended address.
INSTANTIATE_TEST_SUITE_P(HexFileWriter, ImageRoundTrip, ::testing::Values(0, 1, 20, 235, 4096, 0x10000 + 50));

TEST_F(HexFileWriterTest, HighAddressesGetExtendedLinearAddressRecords) {
    HexFileWriter writer;
    ASSERT_TRUE(writer.create(path));
    const std::uint8_t a[] = {0xAA}, b[] = {0xBB}, c[] = {0xCC};
    EXPECT_TRUE(writer.writeDataRecord(0x12345, a, 1));
    EXPECT_TRUE(writer.writeDataRecord(0x1FFFF, b, 1));
    EXPECT_TRUE(writer.writeDataRecord(0x0020, c, 1));
    EXPECT_TRUE(writer.finish());
    // An address record appears when the upper 16 bits change. 0x12345 needs base 1, 0x1FFFF
    // shares it and adds none, and going back to 0x0020 needs base 0 written again, or the byte
    // would load at 0x10020.
    EXPECT_EQ(readFile(path), std::string(kOpening) +
                                  ":020000040001F9\r\n"
                                  ":01234500AAED\r\n"
                                  ":01FFFF00BB46\r\n"
                                  ":020000040000FA\r\n"
                                  ":01002000CC13\r\n" +
                                  kEnd);
}

TEST_F(HexFileWriterTest, ScatteredRecordsAcrossLargeRangesRoundTrip) {
    const std::uint32_t size = 0x30100;
    // The loader leaves 0xFF where the file gives no byte, so the gaps must be expected as 0xFF.
    std::vector<std::uint8_t> expected(size, 0xFF);
    HexFileWriter writer;
    ASSERT_TRUE(writer.create(path));
    // The 32 bytes from 0xFFF0 and from 0x2FFF8 each run over a 64 KiB line, and later starts go
    // back to lower bases. The ranges do not overlap, so their order does not affect the result.
    const std::uint32_t starts[] = {0xFFF0, 0x10010, 0x2FFF8, 0x30000 + 0xC0, 0x0100, 0x20000};
    unsigned seed = 1;
    for (std::uint32_t start : starts) {
        std::vector<std::uint8_t> bytes = randomBytes(32, seed++);
        ASSERT_TRUE(writer.writeDataRecord(start, bytes.data(), bytes.size()));
        std::copy(bytes.begin(), bytes.end(), expected.begin() + start);
    }
    ASSERT_TRUE(writer.finish());

    std::vector<std::uint8_t> loaded(size);
    ASSERT_TRUE(HexImage::load(loaded, path));
    EXPECT_EQ(loaded, expected);
}

TEST_F(HexFileWriterTest, AbandonedFileEndsWithThePlainLineAndFailsTheReader) {
    {
        HexFileWriter writer;
        ASSERT_TRUE(writer.create(path));
        const std::uint8_t bytes[] = {0x01, 0x02};
        writer.writeDataRecord(0x0010, bytes, 2);
        EXPECT_TRUE(writer.writeLine("ERROR: timeout"));
        writer.abandon();
        EXPECT_FALSE(writer.writeDataRecord(0x0012, bytes, 2));
    }
    // The plain line has no leading colon, which is why the reader's first scan below refuses the
    // file with 2. The data record tried after abandon() leaves no trace.
    EXPECT_EQ(readFile(path), std::string(kOpening) + ":020010000102EB\r\nERROR: timeout\r\n");
    HexRecordReader reader(path);
    EXPECT_EQ(reader.open(), 2);
}

TEST_F(HexFileWriterTest, UnfinishedWriterClosesWithoutEndRecord) {
    {
        HexFileWriter writer;
        ASSERT_TRUE(writer.create(path));
    }
    EXPECT_EQ(readFile(path), kOpening);
}

TEST_F(HexFileWriterTest, CreateReplacesAnExistingFile) {
    // The old content is far longer than the new, so any of it left behind would show in the
    // comparison.
    writeFile(path, std::string(4000, 'x'));
    // A null pointer is accepted together with a count of zero.
    ASSERT_TRUE(writeHexImage(path, nullptr, 0));
    EXPECT_EQ(readFile(path), std::string(kOpening) + kEnd);
}

TEST_F(HexFileWriterTest, RefusesWhatItCannotWrite) {
    std::string unreachable = dir.file("no-such-folder/out.hex");
    const std::uint8_t bytes[256] = {};
    HexFileWriter writer;
    EXPECT_FALSE(writer.create(unreachable));
    EXPECT_FALSE(writer.writeDataRecord(0, bytes, 1));
    EXPECT_FALSE(writer.writeLine("text"));
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(writeHexImage(unreachable, bytes, 1));
    EXPECT_FALSE(std::filesystem::exists(unreachable));

    // The writer whose create() failed can be used again with another path.
    ASSERT_TRUE(writer.create(path));
    // The length field has two hex digits, so 255 is its limit. The refusal writes nothing, and
    // the writer can still finish the file.
    EXPECT_FALSE(writer.writeDataRecord(0, bytes, 256)) << "a record holds at most 255 bytes";
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(readFile(path), std::string(kOpening) + kEnd);
}

TEST_F(HexFileWriterTest, FullDiskIsReportedByFinish) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // On Linux /dev/full can be opened, but writes to it fail for lack of space, so success here
    // would mean a lost error.
    std::vector<std::uint8_t> bytes = randomBytes(100000, 3);
    EXPECT_FALSE(writeHexImage("/dev/full", bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace zel
