/*
 * Builds the character map's JSON text by plain concatenation, in two passes: characters to
 * display codes, then display codes back to code points. Both passes format their lists through
 * one helper, so codes and code points come out as decimal numbers.
 */
#include "web/CharacterMapJson.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "lcd/CharacterMap.h"
#include "lcd/Utf8.h"

namespace zel::web {
namespace {

// The code points of UTF-8 text that the map itself produced.
std::vector<char32_t> codePoints(std::string_view utf8) {
    std::vector<char32_t> points;
    // The loop ends because nextCodePoint moves position past what it read.
    for (std::size_t position = 0; position < utf8.size();) points.push_back(nextCodePoint(utf8, position));
    return points;
}

std::string numbers(const std::vector<char32_t>& values) {
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i) json += (i ? "," : "") + std::to_string(values[i]);
    return json + "]";
}

std::string codesJson(std::string_view codes) {
    std::vector<char32_t> values;
    // Without the cast, a signed char 0xA0 would widen to 4294967200 instead of 160.
    for (char code : codes) values.push_back(static_cast<std::uint8_t>(code));
    return numbers(values);
}

std::string entry(char32_t character, std::string_view codes) {
    return "[" + std::to_string(character) + "," + codesJson(codes) + "]";
}

}  // namespace

std::string characterMapJson() {
    std::string json = "{\"toCodes\":[";
    for (char ascii = 0x20; ascii < 0x7F; ++ascii) {
        json += (ascii == 0x20 ? "" : ",") + entry(static_cast<char32_t>(ascii), displayCodesFromUtf8({&ascii, 1}).codes);
    }
    // The ASCII entries come first, so a leading comma is right for every mapping.
    for (const CharacterMapping& mapping : characterMappings()) json += "," + entry(mapping.character, mapping.codes);
    json += "],\"fromCodes\":[";
    // An int, since an 8-bit counter would wrap before reaching 256.
    for (int code = 0; code < 256; ++code) {
        std::optional<std::string_view> shown = utf8ForCode(static_cast<std::uint8_t>(code));
        json += (code ? "," : "") + (shown ? numbers(codePoints(*shown)) : std::string("null"));
    }
    return json + "]}";
}

}  // namespace zel::web
