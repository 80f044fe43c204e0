/*
 * Turns display codes into dot patterns, and runs of codes into text pictures. glyphSource decides
 * where a code's dots come from, glyphRows fetches them from the client's characters, the ROM or a
 * hatched filler, and dotPicture sets the results side by side.
 */
#include "lcd/CharacterGenerator.h"

#include "lcd/CharacterRom.h"

namespace zel {
namespace {

constexpr std::uint8_t kLastUserCode = 0x0F;
constexpr std::uint8_t kRowMask = 0x1F;

// Diagonal strokes, so that a code the ROM leaves undefined is never
// mistaken for a character.
GlyphRows hatched() {
    GlyphRows rows{};
    for (int row = 0; row < kGlyphRows; ++row) {
        for (int column = 0; column < kGlyphColumns; ++column) {
            // Row 0 lights columns 0 and 3 (0x12), row 1 column 2 (0x04), row 2 columns 1 and 4
            // (0x09); then the pattern repeats.
            if ((row + column) % 3 == 0) rows[row] |= static_cast<std::uint8_t>(1u << (kGlyphColumns - 1 - column));
        }
    }
    return rows;
}

}  // namespace

GlyphSource glyphSource(std::uint8_t code) {
    if (code <= kLastUserCode) return GlyphSource::User;
    return romGlyph(code) ? GlyphSource::Rom : GlyphSource::Hatched;
}

GlyphRows glyphRows(std::uint8_t code, const UserCharacters& user) {
    GlyphRows rows{};
    switch (glyphSource(code)) {
        case GlyphSource::User:
            // This is a copy, so the masking below leaves the caller's characters as they are.
            rows = user[static_cast<std::size_t>(userCharacterIndex(code))];
            // Only five dots fit in a row; the module ignores the other bits.
            for (std::uint8_t& row : rows) row &= kRowMask;
            break;
        case GlyphSource::Rom:
            // glyphSource answers Rom only when romGlyph has a value for the code.
            rows = *romGlyph(code);
            break;
        case GlyphSource::Hatched:
            rows = hatched();
            break;
    }
    return rows;
}

std::vector<std::string> dotPicture(std::string_view cells, const UserCharacters& user) {
    std::vector<std::string> lines(kGlyphRows);
    for (std::size_t cell = 0; cell < cells.size(); ++cell) {
        GlyphRows glyph = glyphRows(static_cast<std::uint8_t>(cells[cell]), user);
        for (int row = 0; row < kGlyphRows; ++row) {
            // The blank goes before each cell but the first, so two cells make lines of 11
            // characters.
            if (cell > 0) lines[row] += ' ';
            for (int column = 0; column < kGlyphColumns; ++column) lines[row] += dotLit(glyph, row, column) ? '#' : '.';
        }
    }
    return lines;
}

}  // namespace zel
