/*
 * Holds the dots of one character and turns them into row bytes and a font command. Each step
 * builds on the one before, down to pixel, whose bounds check guards them all.
 */
#include "zelpanel/FontGlyph.h"

#include <cstdio>

namespace zel {
namespace {
bool inGrid(int row, int column) {
    return row >= 0 && row < FontGlyph::kRows && column >= 0 && column < FontGlyph::kColumns;
}
}  // namespace

bool FontGlyph::pixel(int row, int column) const { return inGrid(row, column) && pixels_[row][column]; }

void FontGlyph::setPixel(int row, int column, bool on) {
    if (inGrid(row, column)) pixels_[row][column] = on;
}

std::uint8_t FontGlyph::rowByte(int row) const {
    std::uint8_t value = 0;
    for (int column = 0; column < kColumns; ++column) {
        // Column 0 shifts by 4 and column 4 by 0, so a row with just its two outer dots on gives
        // 0x10 | 0x01 = 0x11.
        if (pixel(row, column)) value |= static_cast<std::uint8_t>(1u << (kColumns - 1 - column));
    }
    return value;
}

GlyphRows FontGlyph::rows() const {
    GlyphRows rows{};
    for (int row = 0; row < kRows; ++row) rows[row] = rowByte(row);
    return rows;
}

std::string FontGlyph::fontLine(int number) const {
    GlyphRows r = rows();
    char text[96];
    std::snprintf(text, sizeof text, "set font %d x%02x x%02x x%02x x%02x x%02x x%02x x%02x x%02x ", number, r[0], r[1],
                  r[2], r[3], r[4], r[5], r[6], r[7]);
    return text;
}

}  // namespace zel
