/*
 * Builds small HEX files in a temporary folder, damages them in one place at a time and checks how
 * CheckedHexFile judges them. The helpers make a list of lines with correct checksums; the fixture
 * joins them with CR LF, writes the file and constructs the object, which reads it in its
 * constructor. The tests then ask for the fault, the problem text and the records kept, while a
 * capture takes what the reader prints.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hex/CheckedHexFile.h"
#include "hex/HexTestSupport.h"

namespace zel {
namespace {

using Lines = std::vector<std::string>;
using hextest::StdoutCapture;
using hextest::TempDir;

// A data record of `count` bytes (i * 3 + address) at the 16-bit `address`.
std::string dataRecord(std::uint16_t address, unsigned count) {
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X00", count, static_cast<unsigned>(address));
    std::string line = field;
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    for (unsigned i = 0; i < count; ++i) {
        unsigned byte = (i * 3 + address) & 0xFF;
        std::snprintf(field, sizeof field, "%02X", byte);
        line += field;
        sum += byte;
    }
    // The checksum is the two's complement of the sum's low byte, so that the whole record adds up
    // to zero modulo 256. For dataRecord(0x2030, 8) the sum is 0x22C and the checksum 0x100 - 0x2C
    // = 0xD4. The outer mask turns 0x100 into 00 when the low byte is zero.
    std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + field;
}

// Four records from 0x2000 under a linear base of 0x10000, and the end record.
Lines goodLines() {
    return {":020000040001F9", dataRecord(0x2000, 16), dataRecord(0x2010, 16), dataRecord(0x2020, 16),
            dataRecord(0x2030, 8), ":00000001FF"};
}

std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The last two hex digits of a record (its checksum) changed.
std::string withBadChecksum(std::string line) {
    // Swapping one valid digit for another keeps length and digits good, so the checksum is the
    // sole fault. The line must not be empty.
    char& last = line.back();
    last = last == '0' ? '1' : '0';
    return line;
}

class CheckedHexFileTest : public ::testing::Test {
protected:
    // The object is built while the capture is still alive, so the reader's remarks stay out of
    // the test's output.
    CheckedHexFile check(const Lines& lines) {
        hextest::writeFile(path, joined(lines));
        StdoutCapture quiet(dir.file("remarks.txt"));
        return CheckedHexFile(path);
    }

    TempDir dir;
    std::string path = dir.file("fw.hex");
};

TEST_F(CheckedHexFileTest, AGoodFileKeepsItsRecordsWithAddressesAndLines) {
    CheckedHexFile file = check(goodLines());
    ASSERT_TRUE(file.ok()) << file.problem();
    EXPECT_EQ(file.problem(), "");
    EXPECT_EQ(file.lineCount(), 6);
    ASSERT_EQ(file.recordCount(), 4u);
    EXPECT_EQ(file.record(0).address, 0x12000u);
    EXPECT_EQ(file.record(0).lineNumber, 2);
    EXPECT_EQ(file.record(3).address, 0x12030u);
    EXPECT_EQ(file.record(3).lineNumber, 5);
    ASSERT_EQ(file.record(3).data.size(), 8u);
    EXPECT_EQ(file.record(3).data[7], (7 * 3 + 0x30) & 0xFF);
    EXPECT_EQ(file.record(1).data[0], 0x10);
}

// Whatever is wrong anywhere in the file, it keeps no record to send, and its
// problem names the line as the reader found it.
TEST_F(CheckedHexFileTest, EveryDamageIsFoundBeforeAnyRecordIsHandedOut) {
    struct Damage {
        const char* name;
        std::function<void(Lines&)> apply;
        CheckedHexFile::Fault fault;
        std::string problem;
    };
    // Index 0 is the address record, so l[i] is line i + 1, and character 12 is column 13. The
    // record cut to 20 characters has 11 digits after its 9-character header: five whole pairs
    // less the checksum leave 4 bytes of 16. A length field of 0x12 claims 18 where 16 are
    // present.
    const Damage damages[] = {
        {"bad checksum in the first record", [](Lines& l) { l[1] = withBadChecksum(l[1]); },
         CheckedHexFile::Fault::BadRecord, "Invalid checksum at line 2: "},
        {"bad checksum in a middle record", [](Lines& l) { l[3] = withBadChecksum(l[3]); },
         CheckedHexFile::Fault::BadRecord, "Invalid checksum at line 4: "},
        {"bad checksum in the last record", [](Lines& l) { l[4] = withBadChecksum(l[4]); },
         CheckedHexFile::Fault::BadRecord, "Invalid checksum at line 5: "},
        {"bad digit", [](Lines& l) { l[2][12] = 'G'; }, CheckedHexFile::Fault::BadRecord,
         "Invalid hex digit at line 3, column 13"},
        {"short record", [](Lines& l) { l[3].resize(20); }, CheckedHexFile::Fault::BadRecord,
         "Invalid length at line 4: 4!=16"},
        {"length field too large", [](Lines& l) { l[2].replace(1, 2, "12"); }, CheckedHexFile::Fault::BadRecord,
         "Invalid length at line 3: 16!=18"},
        {"missing end record", [](Lines& l) { l.pop_back(); }, CheckedHexFile::Fault::NoEndRecord,
         "Missing end record: the file ends after line 5"},
        {"unknown type", [](Lines& l) { l[3] = ":0400000600000000F6"; }, CheckedHexFile::Fault::BadRecord,
         "Error - unknown type: 6 at line 4"},
        {"blank line", [](Lines& l) { l[2] = ""; }, CheckedHexFile::Fault::Unreadable,
         "Invalid hexfile at line 3: "},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Lines lines = goodLines();
        damage.apply(lines);
        CheckedHexFile file = check(lines);
        EXPECT_FALSE(file.ok());
        EXPECT_EQ(file.fault(), damage.fault);
        // rfind limited to position 0 is a prefix test, so the expected texts can leave out the
        // checksum values that follow.
        EXPECT_EQ(file.problem().rfind(damage.problem, 0), 0u) << file.problem();
        EXPECT_EQ(file.recordCount(), 0u);
    }
}

TEST_F(CheckedHexFileTest, AMissingFileIsUnreadable) {
    StdoutCapture quiet(dir.file("remarks.txt"));
    CheckedHexFile file(dir.file("missing.hex"));
    EXPECT_EQ(file.fault(), CheckedHexFile::Fault::Unreadable);
    EXPECT_EQ(file.problem(), "File " + dir.file("missing.hex") + " could not be opened");
}

// The file is opened and read once: its remarks appear once.
TEST_F(CheckedHexFileTest, TheFileIsReadOnce) {
    hextest::writeFile(path, joined(goodLines()));
    StdoutCapture remarks(dir.file("remarks.txt"));
    CheckedHexFile file(path);
    std::string text = remarks.text();
    // Exact equality catches a second pass, which would print these remarks again; plain data
    // records print nothing.
    EXPECT_EQ(text, "File " + path + " opened: 6 lines\r\nExtended linear address record 00010000\n   >1>:020000040001F9\n" +
                        "End of hexfile\n");
}

}  // namespace
}  // namespace zel
