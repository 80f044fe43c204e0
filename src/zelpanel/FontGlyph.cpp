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
        if (pixel(row, column)) value |= static_cast<std::uint8_t>(1u << (kColumns - 1 - column));
    }
    return value;
}

std::string FontGlyph::fontLine(int number) const {
    char text[96];
    std::snprintf(text, sizeof text, "set font %d x%02x x%02x x%02x x%02x x%02x x%02x x%02x x%02x ", number,
                  rowByte(0), rowByte(1), rowByte(2), rowByte(3), rowByte(4), rowByte(5), rowByte(6), rowByte(7));
    return text;
}

}  // namespace zel
