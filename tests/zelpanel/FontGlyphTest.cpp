/*
 * Checks how a 5 by 8 pixel grid turns into the text of a "set font" line. Each test sets pixels
 * on a fresh glyph and compares the whole line, including its trailing blank, or a single row
 * byte.
 */
#include <gtest/gtest.h>

#include "zelpanel/FontGlyph.h"

namespace zel {
namespace {

TEST(FontGlyphTest, EncodesRowsLeftColumnInBitFour) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> pixels;  // row, column
        const char* line;
    };
    // Column 0 is worth 16 and column 4 is worth 1, so a row with both ends set gives 16 + 1 =
    // x11.
    const Case cases[] = {
        {"empty", {}, "set font 0 x00 x00 x00 x00 x00 x00 x00 x00 "},
        {"top left", {{0, 0}}, "set font 0 x10 x00 x00 x00 x00 x00 x00 x00 "},
        {"bottom right", {{7, 4}}, "set font 0 x00 x00 x00 x00 x00 x00 x00 x01 "},
        {"diagonal", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, "set font 0 x10 x08 x04 x02 x01 x00 x00 x00 "},
        {"row 5 ends", {{5, 0}, {5, 4}}, "set font 0 x00 x00 x00 x00 x00 x11 x00 x00 "},
    };
    for (const Case& each : cases) {
        FontGlyph glyph;
        for (auto [row, column] : each.pixels) glyph.setPixel(row, column, true);
        EXPECT_EQ(glyph.fontLine(0), each.line) << each.name;
    }
}

TEST(FontGlyphTest, FullGridAndNumberSeven) {
    FontGlyph glyph;
    for (int row = 0; row < FontGlyph::kRows; ++row) {
        for (int column = 0; column < FontGlyph::kColumns; ++column) glyph.setPixel(row, column, true);
    }
    EXPECT_EQ(glyph.fontLine(7), "set font 7 x1f x1f x1f x1f x1f x1f x1f x1f ");
    // Column 2 is worth 4, so clearing it takes the full row from 0x1f to 0x1b.
    glyph.setPixel(3, 2, false);
    EXPECT_EQ(glyph.rowByte(3), 0x1b);
}

TEST(FontGlyphTest, IgnoresPixelsOutsideTheGrid) {
    FontGlyph glyph;
    // Rows run from 0 to 7 and columns from 0 to 4; these are the first values past each end.
    glyph.setPixel(8, 0, true);
    glyph.setPixel(0, 5, true);
    glyph.setPixel(-1, -1, true);
    EXPECT_EQ(glyph.fontLine(0), "set font 0 x00 x00 x00 x00 x00 x00 x00 x00 ");
    EXPECT_FALSE(glyph.pixel(8, 0));
}

}  // namespace
}  // namespace zel
