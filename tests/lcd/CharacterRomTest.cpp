// The ROM's printable characters checked dot by dot against pictures drawn by
// hand, so that a wrong dot in the table shows however the code around it reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lcd/CharacterRom.h"

namespace zel {
namespace {

// 0x20 to 0x7E, eight to a block in code order: '#' a lit dot, '.' a dark one.
// A line starting with '=' names the block's characters for the reader.
constexpr std::string_view kPrintablePictures = R"(
= space   !     "     #     $     %     &     '
  ..... ..#.. .#.#. .#.#. ..#.. ##... .##.. .##..
  ..... ..#.. .#.#. .#.#. .#### ##..# #..#. ..#..
  ..... ..#.. .#.#. ##### #.#.. ...#. #.#.. .#...
  ..... ..#.. ..... .#.#. .###. ..#.. .#... .....
  ..... ..... ..... ##### ..#.# .#... #.#.# .....
  ..... ..... ..... .#.#. ####. #..## #..#. .....
  ..... ..#.. ..... .#.#. ..#.. ...## .##.# .....
=   (     )     *     +     ,     -     .     /
  ...#. .#... ..... ..... ..... ..... ..... .....
  ..#.. ..#.. ..#.. ..#.. ..... ..... ..... ....#
  .#... ...#. #.#.# ..#.. ..... ..... ..... ...#.
  .#... ...#. .###. ##### ..... ##### ..... ..#..
  .#... ...#. #.#.# ..#.. .##.. ..... ..... .#...
  ..#.. ..#.. ..#.. ..#.. ..#.. ..... .##.. #....
  ...#. .#... ..... ..... .#... ..... .##.. .....
=   0     1     2     3     4     5     6     7
  .###. ..#.. .###. ##### ...#. ##### ..##. #####
  #...# .##.. #...# ...#. ..##. #.... .#... ....#
  #..## ..#.. ....# ..#.. .#.#. ####. #.... ...#.
  #.#.# ..#.. ...#. ...#. #..#. ....# ####. ..#..
  ##..# ..#.. ..#.. ....# ##### ....# #...# .#...
  #...# ..#.. .#... #...# ...#. #...# #...# .#...
  .###. .###. ##### .###. ...#. .###. .###. .#...
=   8     9     :     ;     <     =     >     ?
  .###. .###. ..... ..... ...#. ..... .#... .###.
  #...# #...# .##.. .##.. ..#.. ..... ..#.. #...#
  #...# #...# .##.. .##.. .#... ##### ...#. ....#
  .###. .#### ..... ..... #.... ..... ....# ...#.
  #...# ....# .##.. .##.. .#... ##### ...#. ..#..
  #...# ...#. .##.. ..#.. ..#.. ..... ..#.. .....
  .###. .##.. ..... .#... ...#. ..... .#... ..#..
=   @     A     B     C     D     E     F     G
  .###. .###. ####. .###. ###.. ##### ##### .###.
  #...# #...# #...# #...# #..#. #.... #.... #...#
  ....# #...# #...# #.... #...# #.... #.... #....
  .##.# #...# ####. #.... #...# ####. ####. #.###
  #.#.# ##### #...# #.... #...# #.... #.... #...#
  #.#.# #...# #...# #...# #..#. #.... #.... #...#
  .###. #...# ####. .###. ###.. ##### #.... .####
=   H     I     J     K     L     M     N     O
  #...# .###. ..### #...# #.... #...# #...# .###.
  #...# ..#.. ...#. #..#. #.... ##.## #...# #...#
  #...# ..#.. ...#. #.#.. #.... #.#.# ##..# #...#
  ##### ..#.. ...#. ##... #.... #.#.# #.#.# #...#
  #...# ..#.. ...#. #.#.. #.... #...# #..## #...#
  #...# ..#.. #..#. #..#. #.... #...# #...# #...#
  #...# .###. .##.. #...# ##### #...# #...# .###.
=   P     Q     R     S     T     U     V     W
  ####. .###. ####. .#### ##### #...# #...# #...#
  #...# #...# #...# #.... ..#.. #...# #...# #...#
  #...# #...# #...# #.... ..#.. #...# #...# #...#
  ####. #...# ####. .###. ..#.. #...# #...# #.#.#
  #.... #.#.# #.#.. ....# ..#.. #...# #...# #.#.#
  #.... #..#. #..#. ....# ..#.. #...# .#.#. #.#.#
  #.... .##.# #...# ####. ..#.. .###. ..#.. .#.#.
=   X     Y     Z     [    yen    ]     ^     _
  #...# #...# ##### .###. #...# .###. ..#.. .....
  #...# #...# ....# .#... .#.#. ...#. .#.#. .....
  .#.#. #...# ...#. .#... ##### ...#. #...# .....
  ..#.. .#.#. ..#.. .#... ..#.. ...#. ..... .....
  .#.#. ..#.. .#... .#... ##### ...#. ..... .....
  #...# ..#.. #.... .#... ..#.. ...#. ..... .....
  #...# ..#.. ##### .###. ..#.. .###. ..... #####
=   `     a     b     c     d     e     f     g
  .#... ..... #.... ..... ....# ..... ..##. .....
  ..#.. ..... #.... ..... ....# ..... .#..# .####
  ...#. .###. #.##. .###. .##.# .###. .#... #...#
  ..... ....# ##..# #.... #..## #...# ###.. #...#
  ..... .#### #...# #.... #...# ##### .#... .####
  ..... #...# #...# #...# #...# #.... .#... ....#
  ..... .#### ####. .###. .#### .###. .#... .###.
=   h     i     j     k     l     m     n     o
  #.... ..#.. ...#. #.... .##.. ..... ..... .....
  #.... ..... ..... #.... ..#.. ..... ..... .....
  #.##. .##.. ..##. #..#. ..#.. ##.#. #.##. .###.
  ##..# ..#.. ...#. #.#.. ..#.. #.#.# ##..# #...#
  #...# ..#.. ...#. ##... ..#.. #.#.# #...# #...#
  #...# ..#.. #..#. #.#.. ..#.. #...# #...# #...#
  #...# .###. .##.. #..#. .###. #...# #...# .###.
=   p     q     r     s     t     u     v     w
  ..... ..... ..... ..... .#... ..... ..... .....
  ..... ..... ..... ..... .#... ..... ..... .....
  ####. .##.# #.##. .###. ###.. #...# #...# #...#
  #...# #..## ##..# #.... .#... #...# #...# #...#
  ####. .#### #.... .###. .#... #...# #...# #.#.#
  #.... ....# #.... ....# .#..# #..## .#.#. #.#.#
  #.... ....# #.... ####. ..##. .##.# ..#.. .#.#.
=   x     y     z     {     |     }     ->
  ..... ..... ..... ...#. ..#.. .#... .....
  ..... ..... ..... ..#.. ..#.. ..#.. ..#..
  #...# #...# ##### ..#.. ..#.. ..#.. ...#.
  .#.#. #...# ...#. .#... ..#.. ...#. #####
  ..#.. .#### ..#.. ..#.. ..#.. ..#.. ...#.
  .#.#. ....# .#... ..#.. ..#.. ..#.. ..#..
  #...# .###. ##### ...#. ..#.. .#... .....
)";

// The pictures start at this code, so index 0 of the drawn table is the space and index 33 is
// 0x41, the letter A.
constexpr int kFirstPrintable = 0x20;
// Eleven blocks of eight pictures and a last one of seven make 95, which ends the range at 0x20 +
// 94 = 0x7E.
constexpr int kPrintableCount = 95;
// A ROM glyph has one row more than a picture. This number therefore also serves as the index of
// that eighth row, where the cursor goes.
constexpr int kPictureRows = 7;

// Shifts the dots in from the left, so the leftmost of five ends in bit 4 and the rightmost in bit
// 0: "#...#" gives 0x11 and ".#.#." gives 0x0A. This must be the bit order of romGlyph, since the
// test compares the bytes directly. A character other than '#' counts as dark.
std::uint8_t rowBits(const std::string& picture) {
    std::uint8_t bits = 0;
    for (char dot : picture) bits = static_cast<std::uint8_t>((bits << 1) | (dot == '#' ? 1 : 0));
    return bits;
}

// The seven rows of every printable character, in code order.
std::vector<std::vector<std::uint8_t>> drawnGlyphs() {
    // The pictures of a block stand side by side, so one text line holds the same row of up to
    // eight characters. The loop hands the pictures of each line out to their glyphs, and after
    // seven lines the whole block is complete.
    std::vector<std::vector<std::uint8_t>> glyphs;
    std::istringstream lines{std::string(kPrintablePictures)};
    std::string line;
    int rowInBlock = 0;
    std::size_t blockStart = 0;
    while (std::getline(lines, line)) {
        // The raw string opens with a line break, which makes its first line empty. Title lines
        // must not count as rows either. Picture lines begin with blanks, so a first character of
        // '=' can only be a title, even in the block that draws the equals sign.
        if (line.empty() || line[0] == '=') continue;
        // Remembered only at the first row of a block, before that row adds its glyphs. In the
        // second block it stays 8 for all seven lines, so the second picture of each line belongs
        // to glyph 9.
        if (rowInBlock == 0) blockStart = glyphs.size();
        std::istringstream dots(line);
        std::string picture;
        // Reading by words skips the blanks between pictures and stops at the end of the line, so
        // the last block needs no filler for its missing eighth character.
        for (std::size_t glyph = blockStart; dots >> picture; ++glyph) {
            // An ASSERT cannot stand here because the function returns a value; a picture of the
            // wrong width is reported and the reading goes on.
            EXPECT_EQ(picture.size(), 5u) << "a picture row of character " << glyph;
            // True for each picture in the first row of a block. In later rows the glyph exists
            // already, unless a line has a picture too many; that adds a glyph and makes the count
            // in the test fail.
            if (glyph == glyphs.size()) glyphs.emplace_back();
            glyphs[glyph].push_back(rowBits(picture));
        }
        // Blocks are told apart by counting rows alone. A picture line left out would make the
        // next block's first row count as this block's seventh, so edits to the pictures must keep
        // seven lines to a block.
        rowInBlock = (rowInBlock + 1) % kPictureRows;
    }
    return glyphs;
}

TEST(CharacterRomTest, PrintableCharactersHaveTheirDrawnDots) {
    const std::vector<std::vector<std::uint8_t>> drawn = drawnGlyphs();
    // Fatal, because the loop below indexes the table up to this count.
    ASSERT_EQ(static_cast<int>(drawn.size()), kPrintableCount);
    for (int index = 0; index < kPrintableCount; ++index) {
        const int code = kFirstPrintable + index;
        // Also fatal, so that no row is read past the end of an incomplete glyph. The number
        // printed is the place in the table, not the code: character 1 is the exclamation mark.
        ASSERT_EQ(static_cast<int>(drawn[index].size()), kPictureRows) << "character " << index;
        const auto rom = romGlyph(static_cast<std::uint8_t>(code));
        ASSERT_TRUE(rom.has_value()) << "code " << code;
        for (int row = 0; row < kPictureRows; ++row) {
            // The whole byte is compared. A drawn row is at most 0x1F, so a ROM row with a bit set
            // to the left of the five dots fails too.
            EXPECT_EQ((*rom)[row], drawn[index][row]) << "code 0x" << std::hex << code << " row " << std::dec << row;
        }
        // The pictures leave this row out, so it is checked separately: it must be dark in each
        // printable character, including those with descenders such as g and y.
        EXPECT_EQ((*rom)[kPictureRows], 0) << "the cursor row of code 0x" << std::hex << code;
    }
}

}  // namespace
}  // namespace zel
