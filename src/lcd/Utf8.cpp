/*
 * Reads and writes UTF-8 one code point at a time. Validation is a run of the decoder over the
 * whole text, so both accept exactly the same sequences.
 */
#include "lcd/Utf8.h"

namespace zel {

// The position must lie within the text, since the lead byte is read unchecked.
std::optional<char32_t> decodeCodePoint(std::string_view text, std::size_t& position) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(position);
    int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || position + static_cast<std::size_t>(length) > text.size()) {
        ++position;
        return std::nullopt;
    }
    // The mask strips the length bits: C3 A9 has length 2, leaves 3 from the lead, and gives 3 *
    // 64 + 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int index = 1; index < length; ++index) {
        unsigned char next = byte(position + static_cast<std::size_t>(index));
        if ((next & 0xC0) != 0x80) {
            // Skipping only the lead lets the byte that broke the sequence be tried as a start
            // itself: after E2 41 fails, 41 is still read as "A".
            ++position;
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Smallest value for each length, indexed by it; C0 80 decodes to 0, below 0x80, and is
    // rejected.
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++position;
        return std::nullopt;
    }
    position += static_cast<std::size_t>(length);
    return value;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        if (!decodeCodePoint(text, position)) return false;
    }
    return true;
}

// The value is not checked, so callers pass a valid code point; 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& text, char32_t character) {
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (character >> 18));
        text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

}  // namespace zel
