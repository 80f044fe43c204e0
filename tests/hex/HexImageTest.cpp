/*
 * Loads small HEX texts into byte vectors with HexImage::load and checks the bytes, the result and
 * what is logged. The fixture writes the text to a temporary file and redirects DebugLog into a
 * string for the length of a test. Images mostly start as zeros, so that an 0xFF found afterwards
 * must come from the loader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hex/HexImage.h"
#include "hex/HexTestSupport.h"
#include "runtime/DebugLog.h"

namespace zel {
namespace {

using hextest::TempDir;
using hextest::writeFile;

class HexImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The channel holds a pointer to this fixture, so TearDown must reset it before the string
        // is destroyed. Level and channel outlive a test and would otherwise carry over to the
        // next.
        DebugLog::setChannel([this](std::string_view text) { logged += text; });
    }
    void TearDown() override {
        DebugLog::setLevel(0);
        DebugLog::resetChannel();
    }
    std::string writeHex(const std::string& content) {
        writeFile(path, content);
        return path;
    }

    TempDir dir;
    std::string path = dir.file("image.hex");
    std::string logged;
};

// Sixteen bytes 0x00..0x0F at 0x00F8.
constexpr char kRecordAtF8[] = ":1000F800000102030405060708090A0B0C0D0E0F80\n";

TEST_F(HexImageTest, LoadStopsAtTheFirstByteBeyondTheImage) {
    // The record after the straddling one would fit, and the one after that is broken;
    // neither is read.
    writeHex(std::string(kRecordAtF8) + ":020000001122CB\n:02001000AABBCC\n:00000001FF\n");
    // The record starts at 0xF8 and the image ends at 0x100, so 8 of its 16 bytes fit. Address 0
    // must stay 0xFF, which shows that the next record was not loaded.
    std::vector<std::uint8_t> image(0x100, 0x00);
    EXPECT_TRUE(HexImage::load(image, path));
    for (std::size_t address = 0; address < 0xF8; ++address) ASSERT_EQ(image[address], 0xFF) << address;
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(image[0xF8 + i], i);
}

TEST_F(HexImageTest, BytesTheFileDoesNotGiveAreErased) {
    // The second record has length zero: it stores nothing and does not end the load.
    writeHex(":020010000102EB\n:00001000F0\n:00000001FF\n");
    std::vector<std::uint8_t> image(0x20, 0x00);
    EXPECT_TRUE(HexImage::load(image.data(), image.size(), path));
    std::vector<std::uint8_t> expected(0x20, 0xFF);
    expected[0x10] = 0x01;
    expected[0x11] = 0x02;
    EXPECT_EQ(image, expected);
}

TEST_F(HexImageTest, EmptyFileGivesAnErasedImage) {
    writeHex("");
    std::vector<std::uint8_t> image(64, 0x00);
    // A file without records, not even an end record, still loads successfully.
    EXPECT_TRUE(HexImage::load(image, path));
    EXPECT_EQ(image, std::vector<std::uint8_t>(64, 0xFF));
}

TEST_F(HexImageTest, UnreadableFileIsLoggedAtLevelOne) {
    std::vector<std::uint8_t> image(4, 0x00);
    EXPECT_FALSE(HexImage::load(image, dir.file("missing.hex")));
    EXPECT_EQ(logged, "");
    // The image is erased even when the file cannot be opened.
    EXPECT_EQ(image, std::vector<std::uint8_t>(4, 0xFF));

    DebugLog::setLevel(1);
    // The blank line after the end record makes the file unreadable; from level 1 on this is
    // logged, while the failure above at level 0 was silent.
    EXPECT_FALSE(HexImage::load(image, writeHex(":00000001FF\n\n")));
    EXPECT_EQ(logged, "Invalid hex file!\n");
}

TEST_F(HexImageTest, StartAddressRecordsAreSkippedAndTheRestLoaded) {
    writeHex(":0400000300003800C1\n:020010000102EB\n:04000005000000CD2A\n:02001200AABB87\n:00000001FF\n");
    std::vector<std::uint8_t> image(0x14, 0x00);
    EXPECT_TRUE(HexImage::load(image, path));
    EXPECT_EQ(image[0x10], 0x01);
    EXPECT_EQ(image[0x13], 0xBB);
}

TEST_F(HexImageTest, DirectoryIsNoFile) {
    std::vector<std::uint8_t> image(4, 0x00);
    EXPECT_FALSE(HexImage::load(image, dir.file("")));
}

struct BadCase {
    const char* name;
    const char* content;
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class HexImageRefuses : public HexImageTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(HexImageRefuses, AFileWithABadRecord) {
    std::vector<std::uint8_t> image(0x100);
    EXPECT_FALSE(HexImage::load(image, writeHex(GetParam().content)));
}

// The first two cases give a good record before the bad one, so an earlier success must not hide
// the later failure. ShortLine claims 16 bytes and holds one.
INSTANTIATE_TEST_SUITE_P(HexImage, HexImageRefuses,
                         ::testing::Values(BadCase{"WrongChecksum", ":020010000102EB\n:020010000102EC\n"},
                                           BadCase{"Type06", ":020010000102EB\n:0400000600000000F6\n:00000001FF\n"},
                                           BadCase{"ShortLine", ":10000000AABB\n"},
                                           BadCase{"LineWithoutColon", "00000001FF\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel
