/*
 * Checks the two-way conversion between preset text and a 235-byte screen image, and the Intel HEX
 * file made from that image. Text and image both hold five fixed-size records: 57 characters, with
 * a separator after each field, become 47 bytes, which are a two-byte time, three single bytes and
 * two 20-character lines with a zero after each. The cases cover the exact layout, lenient or
 * missing input, the round trip, erased memory, and a file that is written and loaded back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/ScreenPresets.h"
#include "device/ControllerTestKit.h"
#include "device/DeviceController.h"
#include "hex/HexImage.h"

namespace zel {
namespace {

using test::Bytes;

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// One 57-character text record.
std::string textRecord(const std::string& fields, const std::string& line1, const std::string& line2) {
    return fields + line1 + "|" + line2 + "|";
}

TEST(ScreenPresetsTest, ARecordIsStoredByteForByte) {
    std::string line1 = "Hello world         ";
    std::string line2 = "Second line \xff\x01      ";
    std::string text = textRecord("05|30|0a|03|9f|", line1, line2);
    ASSERT_EQ(text.size(), 57u);

    ScreenImage image = screenImageFromText(text);

    // The time is 5 * 60 + 30 = 330 = 0x014A, stored low byte first; the three hex fields follow
    // as one byte each.
    Bytes expected = {0x4A, 0x01, 0x0A, 0x03, 0x9F};
    expected.insert(expected.end(), line1.begin(), line1.end());
    expected.push_back(0);
    expected.insert(expected.end(), line2.begin(), line2.end());
    expected.push_back(0);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 47), expected);
}

// Minutes and seconds are each cut to 59, so 75|99 gives 59 * 60 + 59 = 3599. A negative value in
// either field gives 0xFFFF, but -0 counts as zero: 5x|-0 is 300. A field without digits reads as
// 0.
TEST(ScreenPresetsTest, TimesAreClampedAndNegativeOnesMeanNoLimit) {
    struct Case {
        const char* fields;
        std::uint16_t time;
    } cases[] = {
        {"05|30|", 330},   {"-1|-1|", 0xFFFF}, {"-1|20|", 0xFFFF}, {"20|-1|", 0xFFFF}, {"75|99|", 3599},
        {"00|00|", 0},     {" 5| 7|", 307},    {"+2|ab|", 120},    {"5x|-0|", 300},   {"  |  |", 0},
    };
    for (const auto& c : cases) {
        ScreenImage image = screenImageFromText(c.fields);
        EXPECT_EQ(image[0] | (image[1] << 8), c.time) << c.fields;
    }
}

TEST(ScreenPresetsTest, HexFieldsAreLenientAndCutToAByte) {
    // A negative hex value keeps its low byte, so -1 becomes 0xFF; zz has no hex digit and gives
    // 0.
    ScreenImage image = screenImageFromText("00|00|-1|zz| f|");
    EXPECT_EQ(image[2], 0xFF);
    EXPECT_EQ(image[3], 0x00);
    EXPECT_EQ(image[4], 0x0F);
}

TEST(ScreenPresetsTest, MissingTextGivesZerosAndSpaces) {
    // 284 characters, as the preset editor sends them: the last separator is missing.
    std::string full;
    for (int k = 0; k < 5; ++k) full += textRecord("01|02|03|04|05|", spaces(19) + "a", spaces(19) + "b");
    full.pop_back();
    ScreenImage fromEditor = screenImageFromText(full);
    // Record 4 starts at byte 188 and its second line fills bytes 26 to 45 of the record, so this
    // is the very last character.
    EXPECT_EQ(fromEditor[4 * 47 + 45], 'b');

    ScreenImage empty = screenImageFromText("");
    for (std::size_t k = 0; k < 5; ++k) {
        const std::uint8_t* record = empty.data() + k * 47;
        Bytes expected(5, 0);
        for (int i = 0; i < 20; ++i) expected.push_back(' ');
        expected.push_back(0);
        for (int i = 0; i < 20; ++i) expected.push_back(' ');
        expected.push_back(0);
        EXPECT_EQ(Bytes(record, record + 47), expected) << "record " << k;
    }
}

TEST(ScreenPresetsTest, TextSurvivesTheRoundTrip) {
    std::string text;
    const char* fields[] = {"05|30|0a|03|1f|", "-1|-1|00|01|80|", "00|00|ff|00|00|", "59|59|07|ff|3f|",
                            "12|00|01|02|03|"};
    for (int k = 0; k < 5; ++k) {
        text += textRecord(fields[k], "Line one of " + std::to_string(k) + spaces(7),
                           "\xe4\\|tw\x7fo" + spaces(13));
    }
    ASSERT_EQ(text.size(), kScreenTextSize);
    ScreenImage image = screenImageFromText(text);
    EXPECT_EQ(screenTextFromImage(image), text);
}

TEST(ScreenPresetsTest, ThreeDigitMinutesShiftTheFieldsAndAreCut) {
    ScreenImage image = screenImageFromText("");
    image[0] = 0x10;  // 0x2010 = 8208 s = 136 min 48 s
    image[1] = 0x20;
    image[2] = 0xAB;
    std::string text = screenTextFromImage(image);
    EXPECT_EQ(text.substr(0, 15), "136|48|ab|00|00");
    EXPECT_EQ(text.substr(15, 21), spaces(20) + "|");
}

TEST(ScreenPresetsTest, ErasedEepromReadsAsNoLimitAndRawLines) {
    ScreenImage erased;
    erased.fill(0xFF);
    std::string text = screenTextFromImage(erased);
    ASSERT_EQ(text.size(), 285u);
    std::string record = "-1|-1|ff|ff|ff|" + std::string(20, '\xff') + "|" + std::string(20, '\xff') + "|";
    for (int k = 0; k < 5; ++k) EXPECT_EQ(text.substr(57 * k, 57), record) << "record " << k;

    ScreenImage halfErased = screenImageFromText("");
    halfErased[1] = 0xFF;  // one 0xFF byte of the time is enough
    EXPECT_EQ(screenTextFromImage(halfErased).substr(0, 15), "-1|-1|00|00|00|");
}

TEST(ScreenPresetsTest, BuildScreenImageWritesTheImageAsTwelveRecords) {
    test::TempFolder folder;
    std::string path = folder.file("ieprom.hex");
    std::string text = textRecord("01|00|02|03|04|", "Top" + spaces(17), "Bottom" + spaces(14));
    ASSERT_TRUE(buildScreenImage(path, text));

    std::string file = test::readWholeFile(path);
    std::vector<std::string> lines;
    // A line break at the very end would add an empty last entry, so the count of 14 also proves
    // that the end record has none after it.
    for (std::size_t at = 0; at <= file.size();) {
        std::size_t end = file.find("\r\n", at);
        lines.push_back(file.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines.front(), ":020000040000FA");
    EXPECT_EQ(lines.back(), ":00000001FF");
    // 235 bytes make eleven records of 20 (0x14) and one of 15 (0x0F), which starts at 11 * 20 =
    // 220 = 0x00DC.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(lines[1 + i].substr(0, 7), ":14" + [&] {
        char address[5];
        std::snprintf(address, sizeof address, "%04X", i * 20);
        return std::string(address);
    }()) << i;
    EXPECT_EQ(lines[12].substr(0, 9), ":0F00DC00");

    ScreenImage loaded;
    ASSERT_TRUE(HexImage::load(loaded.data(), loaded.size(), path));
    EXPECT_EQ(loaded, screenImageFromText(text));
    EXPECT_EQ(screenTextFromImage(loaded).substr(0, 57), text);
}

TEST(ScreenPresetsTest, BuildScreenImageFailsWhenTheFileCannotBeMade) {
    EXPECT_FALSE(buildScreenImage("/nonexistent-folder/ieprom.hex", ""));
}

}  // namespace
}  // namespace zel
