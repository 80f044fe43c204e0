#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Text for the display. The display shows the codes of its character ROM,
// not Unicode: ASCII where the ROM has it (it has no backslash and no tilde:
// their codes show the yen sign and an arrow), and from its upper half
// Japanese half-width katakana, Greek letters and a few signs. These functions
// turn Unicode text into those codes and back.

// The code shown for every character the ROM cannot show.
inline constexpr char kUnmappedCode = '?';

// One character beyond plain ASCII and the codes that show it: usually one;
// two for a full-width katakana with a sound mark, which the ROM draws as a
// character of its own after the letter (ガ becomes カ and ﾞ).
struct CharacterMapping {
    char32_t character;
    std::string codes;
};

// Every character beyond printable ASCII that the map knows, in the order of
// their code points, for a client that maps text itself (the web page).
std::span<const CharacterMapping> characterMappings();

struct DisplayCodes {
    std::string codes;  // one display code per cell
    // The characters that became kUnmappedCode, in their order; U+FFFD stands
    // for a byte that was not part of valid UTF-8.
    std::vector<char32_t> unmapped;
};

// The display codes that show `utf8`. A letter followed by a combining
// diaeresis or tilde that the ROM has precomposed (ä, ö, ü, ñ) takes one cell.
DisplayCodes displayCodesFromUtf8(std::string_view utf8);

// What the ROM shows for `code`, as UTF-8; nothing for the user characters
// (0 to 15) and the codes the ROM leaves undefined (0x10 to 0x1F, 0x80 to 0x9F).
std::optional<std::string_view> utf8ForCode(std::uint8_t code);

// Display codes as UTF-8 text, with `placeholder` for each code that has no character.
std::string utf8FromDisplayCodes(std::string_view codes, std::string_view placeholder = "\uFFFD");

// A character as "U+00B0" for messages.
std::string codePointName(char32_t character);

}  // namespace zel
