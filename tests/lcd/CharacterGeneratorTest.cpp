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
    // A, g, user character 1, byte 9 (the same character RAM) and 0xB0 (not modelled).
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
    EXPECT_EQ(dotPicture("Ag\x01\x09\xB0", withHeartAtOne()), expected);
    EXPECT_EQ(glyphRows(1, withHeartAtOne())[2], 0x1F);
}

TEST(CharacterGeneratorTest, EveryByteHasItsSource) {
    struct Case {
        unsigned first;
        unsigned last;
        GlyphSource source;
    };
    const Case cases[] = {
        {0x00, 0x0F, GlyphSource::User},    {0x10, 0x1F, GlyphSource::Hatched},
        {0x20, 0x7E, GlyphSource::Rom},     {0x7F, 0xFF, GlyphSource::Hatched},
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

// A slip in the table shows as two characters alike, a dot outside the cell
// or a lit cursor row.
TEST(CharacterGeneratorTest, PrintableCharactersAreDistinctAndStayInTheirCell) {
    const UserCharacters none{};
    const GlyphRows unknown = glyphRows(0x80, none);
    std::set<GlyphRows> seen;
    for (unsigned code = 0x20; code <= 0x7E; ++code) {
        GlyphRows glyph = glyphRows(static_cast<std::uint8_t>(code), none);
        EXPECT_TRUE(seen.insert(glyph).second) << "a second " << static_cast<char>(code);
        EXPECT_NE(glyph, unknown) << static_cast<char>(code);
        EXPECT_EQ(glyph[7], 0) << static_cast<char>(code);
        bool blank = true;
        for (std::uint8_t row : glyph) {
            EXPECT_EQ(row & ~0x1F, 0) << static_cast<char>(code);
            blank = blank && row == 0;
        }
        EXPECT_EQ(blank, code == ' ') << static_cast<char>(code);
    }
}

}  // namespace
}  // namespace zel
