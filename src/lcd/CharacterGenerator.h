#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// One character cell of the display: 8 rows of 5 dots, row 0 at the top. In a
// row byte bit 4 is the leftmost dot and bit 0 the rightmost.
inline constexpr int kGlyphRows = 8;
inline constexpr int kGlyphColumns = 5;
using GlyphRows = std::array<std::uint8_t, kGlyphRows>;

// The eight characters that clients define with "set font".
inline constexpr int kUserCharacters = 8;
using UserCharacters = std::array<GlyphRows, kUserCharacters>;

// Where the picture of a byte comes from.
enum class GlyphSource {
    Rom,      // 0x20 to 0x7F and 0xA0 to 0xFF: the display's character ROM
    User,     // 0 to 15: the character RAM, whose eight characters repeat at 8 to 15
    Hatched,  // 0x10 to 0x1F and 0x80 to 0x9F, which the ROM leaves undefined
};

GlyphSource glyphSource(std::uint8_t code);

// The dots that the display shows for `code`.
GlyphRows glyphRows(std::uint8_t code, const UserCharacters& user);

// The user character that bytes `code` and `code + 8` show (0 to 7);
// a "set font" number beyond 7 lands on the same character RAM.
inline int userCharacterIndex(unsigned code) { return static_cast<int>(code % kUserCharacters); }

inline bool dotLit(const GlyphRows& glyph, int row, int column) {
    return (glyph[static_cast<std::size_t>(row)] >> (kGlyphColumns - 1 - column)) & 1u;
}

// The dots of a run of cells as text: 8 lines, "#" for a lit dot and "." for a
// dark one, the cells separated by one blank.
std::vector<std::string> dotPicture(std::string_view cells, const UserCharacters& user);

}  // namespace zel
