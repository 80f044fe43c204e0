/*
 * Checks how text from the wire becomes cells of a screen of two rows of twenty, and how those
 * cells and the contrast become dots. Escapes are undone first, then a row is cut or filled with
 * blanks. Cells hold codes, not shapes, so a user character is looked up only when its glyph is
 * asked for.
 */
#include <gtest/gtest.h>

#include "lcd/LcdScreen.h"

namespace zel {
namespace {

TEST(LcdScreenTest, WireTextLosesItsEscapes) {
    // A backslash before a digit gives the byte of that value, and before another character that
    // character itself. A lone one at the end gives a zero byte, hence the explicit length 4.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"A\\1B", std::string("A\x01" "B")},
        {"\\0\\9", std::string("\x00\x09", 2)},
        {"a\\\\b", "a\\b"},
        {"\\q", "q"},
        {"end\\", std::string("end\0", 4)},
        {"", ""},
    };
    for (const auto& [wire, bytes] : cases) EXPECT_EQ(displayBytesFromWire(wire), bytes) << wire;
}

TEST(LcdScreenTest, RowsAreCutOrPaddedToTwentyCells) {
    LcdScreen screen;
    screen.setRowFromWire(0, "Hi\\3");
    screen.setRowBytes(1, "123456789012345678901234");
    EXPECT_EQ(screen.cells[0][0], 'H');
    EXPECT_EQ(screen.cells[0][2], 3);
    EXPECT_EQ(screen.cells[0][3], ' ');
    EXPECT_EQ(screen.cells[0][19], ' ');
    EXPECT_EQ(screen.cells[1][19], '0');
    screen.setRowBytes(2, "ignored");
    screen.setRowFromWire(0, "");
    EXPECT_EQ(screen.cells[0][0], ' ');

    screen.userCharacters[3] = {0x1F};
    screen.setRowFromWire(0, "\\3");
    EXPECT_EQ(screen.glyphAt(0, 0)[0], 0x1F);
    screen.clear();
    EXPECT_EQ(screen.glyphAt(1, 19), glyphRows(' ', screen.userCharacters));
}

// The panels' slider sends 64 minus its position: at its right end 0, which
// must draw the darkest dots, at its left end 64 the faintest.
TEST(LcdScreenTest, LowerContrastValuesDrawDarkerDots) {
    LcdScreen screen;
    // Starts below the range of strengths, so the first comparison passes.
    double previous = -1;
    for (int contrast : {255, 64, 60, 40, 30}) {
        screen.contrast = contrast;
        EXPECT_GE(screen.dotStrength(), previous) << contrast;
        EXPECT_GT(screen.dotStrength(), 0.0);
        previous = screen.dotStrength();
    }
    screen.contrast = 60;
    EXPECT_LT(screen.dotStrength(), 0.3);
    for (int contrast : {0, LcdScreen::kFullContrast}) {
        screen.contrast = contrast;
        EXPECT_DOUBLE_EQ(screen.dotStrength(), 1.0) << contrast;
    }
}

}  // namespace
}  // namespace zel
