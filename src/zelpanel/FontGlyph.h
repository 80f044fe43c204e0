#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lcd/CharacterGenerator.h"

namespace zel {

// One user-definable character of 5 by 8 dots, row 0 at the top.
class FontGlyph {
public:
    static constexpr int kRows = 8;
    static constexpr int kColumns = 5;
    static constexpr int kHighestNumber = 7;

    bool pixel(int row, int column) const;
    // Out-of-range coordinates are ignored.
    void setPixel(int row, int column, bool on);

    // Bit 4 is the leftmost column, bit 0 the rightmost; bits 5 to 7 stay 0.
    std::uint8_t rowByte(int row) const;
    GlyphRows rows() const;

    // "set font N x.. x.. ... x.. " with the eight rows, top first; the line
    // ends with a space after the last byte.
    std::string fontLine(int number) const;

private:
    std::array<std::array<bool, kColumns>, kRows> pixels_{};
};

}  // namespace zel
