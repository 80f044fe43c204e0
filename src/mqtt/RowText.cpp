#include "mqtt/RowText.h"

#include <cstdint>

#include "lcd/CharacterMap.h"

namespace zel::mqtt {
namespace {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF).
bool validUtf8(std::string_view text) {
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
        i += length;
    }
    return true;
}

}  // namespace

// Control characters have no code of their own in the map, so a row never
// carries a line feed or carriage return into the protocol line.
std::optional<std::string> displayRowFromUtf8(std::string_view text) {
    if (!validUtf8(text)) return std::nullopt;
    std::string row = displayCodesFromUtf8(text).codes;
    row.resize(kRowLength, ' ');
    return row;
}

// User characters (0 to 15) and the codes the display leaves undefined read as '?'.
std::string utf8FromDisplayRow(std::string_view row) {
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    return utf8FromDisplayCodes(row, "?");
}

}  // namespace zel::mqtt
