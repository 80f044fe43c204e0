#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// The code point that stands for bytes that are not valid UTF-8.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of `text` at `position`, which moves past it; nothing (and
// `position` one byte on) for a byte that does not start a well-formed,
// shortest sequence (no surrogates, nothing beyond U+10FFFF).
std::optional<char32_t> decodeCodePoint(std::string_view text, std::size_t& position);

// As decodeCodePoint, with U+FFFD for each byte that is not valid UTF-8.
inline char32_t nextCodePoint(std::string_view text, std::size_t& position) {
    return decodeCodePoint(text, position).value_or(kReplacementCharacter);
}

// Whether the whole of `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

void appendUtf8(std::string& text, char32_t character);

}  // namespace zel
