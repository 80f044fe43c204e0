#include "lcd/CharacterMap.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "lcd/Utf8.h"

namespace zel {
namespace {

constexpr char32_t kCombiningDiaeresis = 0x0308;
constexpr char32_t kCombiningTilde = 0x0303;

// Single characters beyond ASCII that the ROM shows, by code point. Where the
// ROM draws one shape for two characters that look alike (micro sign and mu,
// sharp s and beta, the ohm sign and omega), both map to it.
struct SingleMapping {
    char32_t character;
    std::uint8_t code;
};
constexpr SingleMapping kSingles[] = {
    {0x00A0, 0x20},  // no-break space
    {0x00A2, 0xEC},  // cent sign
    {0x00A3, 0xED},  // pound sign: the ROM's L with two bars
    {0x00A5, 0x5C},  // yen sign
    {0x00B0, 0xDF},  // degree sign: the semi-voiced sound mark, a small ring
    {0x00B5, 0xE4},  // micro sign
    {0x00B7, 0xA5},  // middle dot
    {0x00DF, 0xE2},  // sharp s
    {0x00E4, 0xE1},  // a with diaeresis
    {0x00F1, 0xEE},  // n with tilde
    {0x00F6, 0xEF},  // o with diaeresis
    {0x00F7, 0xFD},  // division sign
    {0x00FC, 0xF5},  // u with diaeresis
    {0x03A3, 0xF6},  // capital sigma
    {0x03A9, 0xF4},  // capital omega
    {0x03B1, 0xE0},  // alpha
    {0x03B2, 0xE2},  // beta
    {0x03B5, 0xE3},  // epsilon
    {0x03B8, 0xF2},  // theta
    {0x03BC, 0xE4},  // mu
    {0x03C0, 0xF7},  // pi
    {0x03C1, 0xE6},  // rho
    {0x03C3, 0xE5},  // sigma
    {0x2126, 0xF4},  // ohm sign
    {0x2190, 0x7F},  // leftwards arrow
    {0x2192, 0x7E},  // rightwards arrow
    {0x2211, 0xF6},  // n-ary summation
    {0x221A, 0xE8},  // square root
    {0x221E, 0xF3},  // infinity
    {0x2588, 0xFF},  // full block
    {0x3000, 0x20},  // ideographic space
    {0x3001, 0xA4},  // ideographic comma
    {0x3002, 0xA1},  // ideographic full stop
    {0x300C, 0xA2},  // left corner bracket
    {0x300D, 0xA3},  // right corner bracket
    {0x3099, 0xDE},  // combining voiced sound mark
    {0x309A, 0xDF},  // combining semi-voiced sound mark
    {0x309B, 0xDE},  // voiced sound mark
    {0x309C, 0xDF},  // semi-voiced sound mark
    {0x4E07, 0xFB},  // ten thousand
    {0x5186, 0xFC},  // yen (the unit)
    {0x5343, 0xFA},  // thousand
    {0xFFE5, 0x5C},  // full-width yen sign
};

// Looked up by binary search.
constexpr bool singlesInOrder() {
    for (std::size_t index = 1; index < std::size(kSingles); ++index) {
        if (kSingles[index - 1].character >= kSingles[index].character) return false;
    }
    return true;
}
static_assert(singlesInOrder());

// Full-width katakana U+30A1 to U+30FC as the half-width codes a user means by
// them: the letter, and the sound mark after it where there is one (0 for
// none). Small wa, ka and ke, which the ROM lacks, become their full-size
// letters; the archaic wi, we and their voiced forms have no shape (0, 0).
struct KatakanaCodes {
    std::uint8_t letter;
    std::uint8_t mark;
};
constexpr char32_t kFirstKatakana = 0x30A1;
constexpr std::uint8_t kVoiced = 0xDE;
constexpr std::uint8_t kSemiVoiced = 0xDF;
constexpr KatakanaCodes kKatakana[] = {
    {0xA7, 0}, {0xB1, 0}, {0xA8, 0}, {0xB2, 0}, {0xA9, 0}, {0xB3, 0},               // ァアィイゥウ
    {0xAA, 0}, {0xB4, 0}, {0xAB, 0}, {0xB5, 0},                                     // ェエォオ
    {0xB6, 0}, {0xB6, kVoiced}, {0xB7, 0}, {0xB7, kVoiced}, {0xB8, 0}, {0xB8, kVoiced},  // カガキギクグ
    {0xB9, 0}, {0xB9, kVoiced}, {0xBA, 0}, {0xBA, kVoiced},                         // ケゲコゴ
    {0xBB, 0}, {0xBB, kVoiced}, {0xBC, 0}, {0xBC, kVoiced}, {0xBD, 0}, {0xBD, kVoiced},  // サザシジスズ
    {0xBE, 0}, {0xBE, kVoiced}, {0xBF, 0}, {0xBF, kVoiced},                         // セゼソゾ
    {0xC0, 0}, {0xC0, kVoiced}, {0xC1, 0}, {0xC1, kVoiced}, {0xAF, 0}, {0xC2, 0},   // タダチヂッツ
    {0xC2, kVoiced}, {0xC3, 0}, {0xC3, kVoiced}, {0xC4, 0}, {0xC4, kVoiced},        // ヅテデトド
    {0xC5, 0}, {0xC6, 0}, {0xC7, 0}, {0xC8, 0}, {0xC9, 0},                          // ナニヌネノ
    {0xCA, 0}, {0xCA, kVoiced}, {0xCA, kSemiVoiced},                                // ハバパ
    {0xCB, 0}, {0xCB, kVoiced}, {0xCB, kSemiVoiced},                                // ヒビピ
    {0xCC, 0}, {0xCC, kVoiced}, {0xCC, kSemiVoiced},                                // フブプ
    {0xCD, 0}, {0xCD, kVoiced}, {0xCD, kSemiVoiced},                                // ヘベペ
    {0xCE, 0}, {0xCE, kVoiced}, {0xCE, kSemiVoiced},                                // ホボポ
    {0xCF, 0}, {0xD0, 0}, {0xD1, 0}, {0xD2, 0}, {0xD3, 0},                          // マミムメモ
    {0xAC, 0}, {0xD4, 0}, {0xAD, 0}, {0xD5, 0}, {0xAE, 0}, {0xD6, 0},               // ャヤュユョヨ
    {0xD7, 0}, {0xD8, 0}, {0xD9, 0}, {0xDA, 0}, {0xDB, 0},                          // ラリルレロ
    {0xDC, 0}, {0xDC, 0}, {0, 0}, {0, 0}, {0xA6, 0}, {0xDD, 0},                     // ヮワヰヱヲン
    {0xB3, kVoiced}, {0xB6, 0}, {0xB9, 0}, {0xDC, kVoiced}, {0, 0}, {0, 0},         // ヴヵヶヷヸヹ
    {0xA6, kVoiced}, {0xA5, 0}, {0xB0, 0},                                          // ヺ・ー
};
static_assert(sizeof kKatakana / sizeof kKatakana[0] == 0x30FC - kFirstKatakana + 1);

// The last code point that the map knows.
constexpr char32_t kLastMapped = 0xFFE5;

// Half-width katakana and punctuation U+FF61 to U+FF9F are the ROM's 0xA1 to 0xDF.
constexpr char32_t kFirstHalfWidth = 0xFF61;
constexpr char32_t kLastHalfWidth = 0xFF9F;
constexpr std::uint8_t kFirstHalfWidthCode = 0xA1;
// Full-width ASCII U+FF01 to U+FF5E stands for ASCII 0x21 to 0x7E.
constexpr char32_t kFirstFullWidth = 0xFF01;
constexpr char32_t kLastFullWidth = 0xFF5E;
constexpr char32_t kFullWidthOffset = 0xFF01 - 0x21;

// ASCII that the ROM draws as ASCII: the backslash and the tilde are not among it.
bool romHasAscii(char32_t character) {
    return character >= 0x20 && character <= 0x7D && character != '\\';
}

// The codes for one character; empty when the ROM cannot show it.
std::string codesFor(char32_t character) {
    if (character < 0x80) return romHasAscii(character) ? std::string(1, static_cast<char>(character)) : "";
    if (character >= kFirstHalfWidth && character <= kLastHalfWidth) {
        return std::string(1, static_cast<char>(kFirstHalfWidthCode + (character - kFirstHalfWidth)));
    }
    if (character >= kFirstFullWidth && character <= kLastFullWidth) return codesFor(character - kFullWidthOffset);
    if (character >= kFirstKatakana && character < kFirstKatakana + std::size(kKatakana)) {
        const KatakanaCodes& codes = kKatakana[character - kFirstKatakana];
        std::string text;
        if (codes.letter != 0) text += static_cast<char>(codes.letter);
        if (codes.mark != 0) text += static_cast<char>(codes.mark);
        return text;
    }
    auto found = std::lower_bound(std::begin(kSingles), std::end(kSingles), character,
                                  [](const SingleMapping& entry, char32_t wanted) { return entry.character < wanted; });
    if (found != std::end(kSingles) && found->character == character) return std::string(1, static_cast<char>(found->code));
    return "";
}

// The one code of a letter with a combining mark, where the ROM has it precomposed; 0 otherwise.
std::uint8_t precomposed(char base, char32_t mark) {
    if (mark == kCombiningDiaeresis) {
        if (base == 'a') return 0xE1;
        if (base == 'o') return 0xEF;
        if (base == 'u') return 0xF5;
    }
    if (mark == kCombiningTilde && base == 'n') return 0xEE;
    return 0;
}

// What each code shows, as UTF-8; empty for the user characters and the
// undefined codes. The upper half follows the ROM's own shapes: letters drawn
// with descenders read as the plain letters, and the superscripts as the
// nearest characters that exist.
std::array<std::string, 256> buildReverseTable() {
    std::array<std::string, 256> table;
    for (char32_t character = 0x20; character <= 0x7D; ++character) {
        if (romHasAscii(character)) appendUtf8(table[character], character);
    }
    appendUtf8(table[0x5C], 0x00A5);
    appendUtf8(table[0x7E], 0x2192);
    appendUtf8(table[0x7F], 0x2190);
    table[0xA0] = " ";
    for (char32_t character = kFirstHalfWidth; character <= kLastHalfWidth; ++character) {
        appendUtf8(table[kFirstHalfWidthCode + (character - kFirstHalfWidth)], character);
    }
    constexpr char32_t kUpperColumns[] = {
        0x03B1, 0x00E4, 0x03B2, 0x03B5, 0x00B5, 0x03C3, 0x03C1, 'g',    // E0..E7
        0x221A, 0,      'j',    0x02E3, 0x00A2, 0x00A3, 0x00F1, 0x00F6,  // E8..EF
        'p',    'q',    0x03B8, 0x221E, 0x03A9, 0x00FC, 0x03A3, 0x03C0,  // F0..F7
        0,      'y',    0x5343, 0x4E07, 0x5186, 0x00F7, ' ',    0x2588,  // F8..FF
    };
    for (std::size_t index = 0; index < std::size(kUpperColumns); ++index) {
        if (kUpperColumns[index] != 0) appendUtf8(table[0xE0 + index], kUpperColumns[index]);
    }
    // The semi-voiced sound mark is the ring that stands for the degree sign,
    // which is what text on this display means by it far more often.
    table[0xDF] = "\u00B0";
    table[0xE9] = "\u207B\u00B9";  // superscript minus one
    table[0xF8] = "x\u0304";       // x with macron
    return table;
}

}  // namespace

std::span<const CharacterMapping> characterMappings() {
    static const std::vector<CharacterMapping> mappings = [] {
        std::vector<CharacterMapping> all;
        for (char32_t character = 0x80; character <= kLastMapped; ++character) {
            std::string codes = codesFor(character);
            if (!codes.empty()) all.push_back({character, std::move(codes)});
        }
        return all;
    }();
    return mappings;
}

DisplayCodes displayCodesFromUtf8(std::string_view utf8) {
    DisplayCodes result;
    std::size_t position = 0;
    while (position < utf8.size()) {
        char32_t character = nextCodePoint(utf8, position);
        if (!result.codes.empty() && (character == kCombiningDiaeresis || character == kCombiningTilde)) {
            if (std::uint8_t code = precomposed(result.codes.back(), character)) {
                result.codes.back() = static_cast<char>(code);
                continue;
            }
        }
        std::string codes = codesFor(character);
        if (codes.empty()) {
            result.codes += kUnmappedCode;
            result.unmapped.push_back(character);
        } else {
            result.codes += codes;
        }
    }
    return result;
}

std::optional<std::string_view> utf8ForCode(std::uint8_t code) {
    static const std::array<std::string, 256> table = buildReverseTable();
    const std::string& text = table[code];
    if (text.empty()) return std::nullopt;
    return std::string_view(text);
}

std::string utf8FromDisplayCodes(std::string_view codes, std::string_view placeholder) {
    std::string text;
    for (char code : codes) text += utf8ForCode(static_cast<std::uint8_t>(code)).value_or(placeholder);
    return text;
}

std::string codePointName(char32_t character) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
    return name;
}

}  // namespace zel
