/*
 * Checks the list of differences between two memory images and the text dump of one image. An
 * image is a byte vector whose index is the address, so no hex files or module are needed. Line
 * ends are part of the expected texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BurnTestSupport.h"
#include "zelburn/FileCompare.h"

namespace zel {
namespace {

using test::TempDir;

// Changes count bytes, at address 3 and then every stride. The last one must lie inside the image:
// 19 * 0x20 + 3 = 0x263 is below 0x400. 0x11 ^ 0x5A gives the 4B expected below.
std::vector<std::uint8_t> withDifferences(std::vector<std::uint8_t> image, int count, std::size_t stride) {
    for (int i = 0; i < count; ++i) image[static_cast<std::size_t>(i) * stride + 3] ^= 0x5A;
    return image;
}

// Counts opening brackets, which the closing message about stopping does not contain.
int countLines(const std::string& text) {
    int lines = 0;
    for (std::size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) ++lines;
    return lines;
}

TEST(ListDifferences, StopsAfterFifteenAndListsInAddressOrder) {
    const std::vector<std::uint8_t> base(0x400, 0x11);
    struct Case {
        int differences;
        int lines;
        bool stopped;
    };
    // Exactly 15 differences are listed without the message; the sixteenth triggers it.
    for (Case each : {Case{0, 0, false}, Case{1, 1, false}, Case{15, 15, false}, Case{16, 15, true},
                      Case{20, 15, true}}) {
        std::string text = listDifferences(base, withDifferences(base, each.differences, 0x20));
        EXPECT_EQ(countLines(text), each.lines) << each.differences;
        bool stopped = text.find("More than 15 differences found\r\nComparing stopped!\n") != std::string::npos;
        EXPECT_EQ(stopped, each.stopped) << each.differences;
    }
    std::string text = listDifferences(base, withDifferences(base, 2, 0x100));
    EXPECT_EQ(text, "[00000003] 11 != 4B\r\n[00000103] 11 != 4B\r\n");
}

TEST(ListDifferences, MaskLimitsTheComparedAddresses) {
    std::vector<std::uint8_t> first{1, 2, 3, 4};
    std::vector<std::uint8_t> second{9, 2, 9, 9};
    // Address 0 differs too, but its mask entry is false.
    std::vector<bool> mask{false, true, true};  // address 3 is beyond the mask
    EXPECT_EQ(listDifferences(first, second, &mask), "[00000002] 03 != 09\r\n");
}

TEST(BurnDumpFile, NameLineThenThirtyTwoBytesPerLineWithoutFinalLineEnd) {
    TempDir dir;
    std::vector<std::uint8_t> image(40);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i + 0xA0);
    ASSERT_TRUE(writeDumpFile(dir.file("f1.txt"), "some.hex", image));
    std::string expected = "some.hex\r\n\r\n00000000: "
               "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
               "\r\n00000020: C0C1C2C3C4C5C6C7";
    EXPECT_EQ(burn_test::readFile(dir.file("f1.txt")), expected);
    EXPECT_FALSE(writeDumpFile(dir.file("missing/f1.txt"), "x", image));
}

}  // namespace
}  // namespace zel
