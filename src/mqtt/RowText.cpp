#include "mqtt/RowText.h"

#include <cstdint>

namespace zel::mqtt {
namespace {

constexpr char kUnknown = '?';

// The code points of `text`; false when it is not well-formed UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
bool decodeUtf8(std::string_view text, std::u32string& out) {
    for (std::size_t i = 0; i < text.size();) {
        auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
        std::uint8_t lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            value = (value << 6) | (byte(i + k) & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        out += value;
        i += length;
    }
    return true;
}

// The display's code for one character. Printable ASCII is the same on the
// display; everything else waits for the display's character map and shows
// as '?' meanwhile. Never a control code: a row travels inside one protocol
// line, which a line feed or carriage return would end.
char displayCode(char32_t character) {
    if (character >= 0x20 && character < 0x7F) return static_cast<char>(character);
    return kUnknown;
}

// The character a display code shows, the reverse of displayCode.
char32_t characterOfCode(std::uint8_t code) {
    if (code >= 0x20 && code < 0x7F) return code;
    return kUnknown;
}

void appendUtf8(char32_t value, std::string& out) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

}  // namespace

std::optional<std::string> displayRowFromUtf8(std::string_view text) {
    std::u32string characters;
    if (!decodeUtf8(text, characters)) return std::nullopt;
    std::string row;
    for (char32_t character : characters) {
        if (row.size() == kRowLength) break;
        row += displayCode(character);
    }
    row.resize(kRowLength, ' ');
    return row;
}

std::string utf8FromDisplayRow(std::string_view row) {
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    std::string text;
    for (char code : row) appendUtf8(characterOfCode(static_cast<std::uint8_t>(code)), text);
    return text;
}

}  // namespace zel::mqtt
