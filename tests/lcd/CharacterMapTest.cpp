#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lcd/CharacterGenerator.h"
#include "lcd/CharacterMap.h"

namespace zel {
namespace {

TEST(CharacterMapTest, TextBecomesTheCodesOfTheRom) {
    struct Case {
        const char* text;
        std::string codes;
        std::vector<char32_t> unmapped;
    };
    const Case cases[] = {
        {"21.5°C", "21.5\xDF" "C", {}},
        {"µA ä ö ü ß ñ", "\xE4" "A \xE1 \xEF \xF5 \xE2 \xEE", {}},
        {"π Σ Ω α β ε θ", "\xF7 \xF6 \xF4 \xE0 \xE2 \xE3 \xF2", {}},
        {"÷√∞←→¥", "\xFD\xE8\xF3\x7F\x7E\x5C", {}},
        // Look-alikes share the ROM's one shape: micro sign and mu, ohm sign and omega.
        {"\u00B5\u03BC\u2126\u03A9", "\xE4\xE4\xF4\xF4", {}},
        {"ｱｲｳｴｵ ｰ", "\xB1\xB2\xB3\xB4\xB5 \xB0", {}},
        {"ｶﾞｷﾟ", "\xB6\xDE\xB7\xDF", {}},
        // Full-width katakana as typed; a sound mark takes a cell of its own.
        {"カタカナ", "\xB6\xC0\xB6\xC5", {}},
        {"ガパヴー", "\xB6\xDE\xCA\xDF\xB3\xDE\xB0", {}},
        {"カ\u3099「ッ」。", "\xB6\xDE\xA2\xAF\xA3\xA1", {}},
        {"ＡＢ１２　ｘ", "AB12 x", {}},
        // A combining mark that the ROM has precomposed folds into its letter.
        {"a\u0308o\u0308u\u0308n\u0303", "\xE1\xEF\xF5\xEE", {}},
        {"e\u0301", "e?", {0x0301}},
        // The ROM has no backslash and no tilde: their codes show the yen sign and an arrow.
        {"C:\\tmp ~", "C:?tmp ?", {U'\\', U'~'}},
        {"é€ﾍ😀", "??\xCD?", {0xE9, 0x20AC, 0x1F600}},
        {"ヰ", "?", {0x30F0}},
        {"tab\there", "tab?here", {U'\t'}},
        {"", "", {}},
    };
    for (const Case& each : cases) {
        DisplayCodes result = displayCodesFromUtf8(each.text);
        EXPECT_EQ(result.codes, each.codes) << each.text;
        EXPECT_EQ(result.unmapped, each.unmapped) << each.text;
    }
}

TEST(CharacterMapTest, BytesThatAreNotUtf8BecomeOneQuestionMarkEach) {
    struct Case {
        std::string bytes;
        std::string codes;
    };
    const Case cases[] = {
        {"A\xC3", "A?"},                // cut short at the end
        {"\xC3(", "?("},                // a lead byte without its continuation
        {"\xC0\xAF", "??"},             // an overlong slash
        {"\xED\xA0\x80", "???"},        // a surrogate
        {"\xF4\x90\x80\x80", "????"},   // beyond U+10FFFF
        {"\x80x", "?x"},                // a stray continuation byte
    };
    for (const Case& each : cases) {
        DisplayCodes result = displayCodesFromUtf8(each.bytes);
        EXPECT_EQ(result.codes, each.codes);
        auto questionMarks = static_cast<std::size_t>(std::count(each.codes.begin(), each.codes.end(), '?'));
        EXPECT_EQ(result.unmapped, std::vector<char32_t>(questionMarks, 0xFFFD)) << each.codes;
    }
}

TEST(CharacterMapTest, CodesReadBackAsTheCharactersTheyShow) {
    EXPECT_EQ(utf8FromDisplayCodes("21.5\xDF" "C"), "21.5°C");
    EXPECT_EQ(utf8FromDisplayCodes("\x5C\x7E\x7F\xB1\xE4\xF4\xFF"), "¥→←ｱµΩ█");
    // User characters and undefined codes have no character of their own.
    EXPECT_EQ(utf8FromDisplayCodes("A\x03" "B\x90\x1F", "?"), "A?B??");
    EXPECT_EQ(utf8FromDisplayCodes("\x03"), "\uFFFD");
    for (unsigned code : {0x00u, 0x0Fu, 0x10u, 0x1Fu, 0x80u, 0x9Fu}) {
        EXPECT_FALSE(utf8ForCode(static_cast<std::uint8_t>(code))) << code;
    }
}

// Every code whose character the map knows comes back as that code; the only
// exceptions are shapes that read as a character the ROM also has elsewhere
// or not at all (the blanks, letters with descenders, superscripts).
TEST(CharacterMapTest, EveryCodeRoundTripsThroughItsCharacter) {
    const std::set<unsigned> manyToOne = {0xA0, 0xE7, 0xE9, 0xEA, 0xEB, 0xF0, 0xF1, 0xF8, 0xF9, 0xFE};
    int roundTrips = 0;
    for (unsigned code = 0; code <= 0xFF; ++code) {
        auto text = utf8ForCode(static_cast<std::uint8_t>(code));
        if (!text || manyToOne.count(code) != 0) continue;
        EXPECT_EQ(displayCodesFromUtf8(*text).codes, std::string(1, static_cast<char>(code))) << std::hex << code;
        ++roundTrips;
    }
    // All of 0x20 to 0x7F, and 0xA0 to 0xFF less the ten exceptions.
    EXPECT_EQ(roundTrips, 96 + 86);
}

// The map never sends a code that the display would show as something else
// than a character of its ROM (a user character or an undefined code).
TEST(CharacterMapTest, EveryMappedCodeIsDrawnByTheRom) {
    std::set<char32_t> characters;
    for (const CharacterMapping& mapping : characterMappings()) {
        EXPECT_GE(mapping.character, 0x80u);
        ASSERT_FALSE(mapping.codes.empty());
        EXPECT_LE(mapping.codes.size(), 2u);
        for (char code : mapping.codes) {
            EXPECT_EQ(glyphSource(static_cast<std::uint8_t>(code)), GlyphSource::Rom) << codePointName(mapping.character);
        }
        characters.insert(mapping.character);
    }
    EXPECT_TRUE(characters.count(0x00B0));  // °
    EXPECT_TRUE(characters.count(0x30AC));  // ガ
    EXPECT_TRUE(characters.count(0xFF9F));  // ﾟ
    for (char32_t ascii = 0x20; ascii < 0x7F; ++ascii) {
        std::string codes = displayCodesFromUtf8(std::string(1, static_cast<char>(ascii))).codes;
        EXPECT_EQ(glyphSource(static_cast<std::uint8_t>(codes[0])), GlyphSource::Rom) << codes;
    }
}

}  // namespace
}  // namespace zel
