#include <gtest/gtest.h>

#include <set>

#include "lcd/CharacterGenerator.h"

namespace zel {
namespace {

UserCharacters withHeartAtOne() {
    UserCharacters user{};
    // The third row carries bits beyond the five dots: the display ignores them.
    user[1] = {0x00, 0x0A, 0xFF, 0x1F, 0x0E, 0x04, 0x00, 0x00};
    return user;
}

TEST(CharacterGeneratorTest, RendersARowOfRomUserAndUnknownBytes) {
    // A, g, user character 1, byte 9 (the same character RAM) and 0x90 (undefined in the ROM).
    const std::vector<std::string> expected = {
        ".###. ..... ..... ..... #..#.",
        "#...# .#### .#.#. .#.#. ..#..",
        "#...# #...# ##### ##### .#..#",
        "#...# #...# ##### ##### #..#.",
        "##### .#### .###. .###. ..#..",
        "#...# ....# ..#.. ..#.. .#..#",
        "#...# .###. ..... ..... #..#.",
        "..... ..... ..... ..... ..#..",
    };
    EXPECT_EQ(dotPicture("Ag\x01\x09\x90", withHeartAtOne()), expected);
    EXPECT_EQ(glyphRows(1, withHeartAtOne())[2], 0x1F);
}

TEST(CharacterGeneratorTest, EveryByteHasItsSource) {
    struct Case {
        unsigned first;
        unsigned last;
        GlyphSource source;
    };
    const Case cases[] = {
        {0x00, 0x0F, GlyphSource::User}, {0x10, 0x1F, GlyphSource::Hatched}, {0x20, 0x7F, GlyphSource::Rom},
        {0x80, 0x9F, GlyphSource::Hatched}, {0xA0, 0xFF, GlyphSource::Rom},
    };
    for (const Case& each : cases) {
        for (unsigned code = each.first; code <= each.last; ++code) {
            EXPECT_EQ(glyphSource(static_cast<std::uint8_t>(code)), each.source) << std::hex << code;
        }
    }
}

TEST(CharacterGeneratorTest, CharacterRamRepeatsAtEightToFifteen) {
    UserCharacters user{};
    for (int index = 0; index < kUserCharacters; ++index) user[index] = {static_cast<std::uint8_t>(index + 1)};
    for (unsigned code = 0; code <= 0x0F; ++code) {
        EXPECT_EQ(glyphRows(static_cast<std::uint8_t>(code), user)[0], (code % 8) + 1) << code;
    }
    EXPECT_EQ(userCharacterIndex(9), 1);
    EXPECT_EQ(userCharacterIndex(255), 7);
}

// A slip in the table shows as two characters alike, a dot outside the cell,
// a blank where a character belongs or, in the lower half, a lit cursor row.
TEST(CharacterGeneratorTest, RomCharactersAreDistinctAndStayInTheirCell) {
    const UserCharacters none{};
    const GlyphRows unknown = glyphRows(0x80, none);
    struct Half {
        unsigned first;
        unsigned last;
        std::set<unsigned> blanks;
        bool descenders;
    };
    const Half halves[] = {{0x20, 0x7F, {0x20}, false}, {0xA0, 0xFF, {0xA0, 0xFE}, true}};
    for (const Half& half : halves) {
        std::set<GlyphRows> seen;
        for (unsigned code = half.first; code <= half.last; ++code) {
            GlyphRows glyph = glyphRows(static_cast<std::uint8_t>(code), none);
            bool blank = glyph == GlyphRows{};
            EXPECT_EQ(blank, half.blanks.count(code) == 1) << std::hex << code;
            EXPECT_TRUE(blank || seen.insert(glyph).second) << "a second " << std::hex << code;
            EXPECT_NE(glyph, unknown) << std::hex << code;
            if (!half.descenders) {
                EXPECT_EQ(glyph[7], 0) << std::hex << code;
            }
            for (std::uint8_t row : glyph) EXPECT_EQ(row & ~0x1F, 0) << std::hex << code;
        }
    }
}

// The characters a user types most, where they are in the ROM: a shape at the
// wrong code or drawn wrongly shows here.
TEST(CharacterGeneratorTest, DrawsTheRomsOwnCharacters) {
    // Degree sign (the semi-voiced mark), micro sign, a with diaeresis, pi.
    const std::vector<std::string> signs = {
        "###.. ..... .#.#. .....",
        "#.#.. ..... ..... .....",
        "###.. #...# .###. #####",
        "..... #...# ....# .#.#.",
        "..... #...# .#### .#.#.",
        "..... ##.## #...# .#.#.",
        "..... #.#.# .#### #..##",
        "..... #.... ..... .....",
    };
    EXPECT_EQ(dotPicture("\xDF\xE4\xE1\xF7", {}), signs);
    // Yen sign, the two arrows, katakana a, full block.
    const std::vector<std::string> lower = {
        "#...# ..... ..... ##### #####",
        ".#.#. ..#.. ..#.. ....# #####",
        "##### ...#. .#... ..#.# #####",
        "..#.. ##### ##### ..##. #####",
        "##### ...#. .#... ..#.. #####",
        "..#.. ..#.. ..#.. ..#.. #####",
        "..#.. ..... ..... .#... #####",
        "..... ..... ..... ..... #####",
    };
    EXPECT_EQ(dotPicture("\x5C\x7E\x7F\xB1\xFF", {}), lower);
    // Spot checks of distinctive rows across the upper half.
    struct Row {
        unsigned code;
        int row;
        std::uint8_t dots;
    };
    const Row rows[] = {
        {0xA1, 5, 0x14}, {0xA6, 2, 0x1F}, {0xAF, 3, 0x15}, {0xB7, 3, 0x1F}, {0xBC, 3, 0x19}, {0xC2, 1, 0x15},
        {0xC6, 6, 0x1F}, {0xD0, 6, 0x01}, {0xDB, 6, 0x1F}, {0xDD, 3, 0x01}, {0xDE, 0, 0x14}, {0xE0, 6, 0x0D},
        {0xE2, 7, 0x10}, {0xE8, 2, 0x07}, {0xEE, 0, 0x0E}, {0xF2, 3, 0x1F}, {0xF3, 4, 0x15}, {0xF4, 6, 0x1B},
        {0xF6, 0, 0x1F}, {0xF9, 7, 0x0E}, {0xFC, 2, 0x15}, {0xFD, 3, 0x1F},
    };
    for (const Row& each : rows) {
        EXPECT_EQ(glyphRows(static_cast<std::uint8_t>(each.code), {})[each.row], each.dots) << std::hex << each.code;
    }
}

}  // namespace
}  // namespace zel
