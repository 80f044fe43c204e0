#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// Five splash screens as stored at the start of an EEPROM: five 47-byte
// records (time in seconds, little-endian; next slot; repetition; leds; line 1
// and a zero; line 2 and a zero), and as the 285-character text of the
// protocol (five 57-character records "mm|ss|nn|rr|ll|line 1|line 2|").
inline constexpr std::size_t kScreenCount = 5;
inline constexpr std::size_t kScreenRecordSize = 47;
inline constexpr std::size_t kScreenTextRecordSize = 57;
inline constexpr std::size_t kScreenImageSize = kScreenCount * kScreenRecordSize;         // 235
inline constexpr std::size_t kScreenTextSize = kScreenCount * kScreenTextRecordSize;      // 285

using ScreenImage = std::array<std::uint8_t, kScreenImageSize>;

// The image of a screen text; fields are found by position, missing
// characters count as zeros, minutes and seconds are clamped to 59.
ScreenImage screenImageFromText(std::string_view text);

// The 285-character text of an image (which must hold at least 235 bytes);
// the bytes of the lines are passed on as stored.
std::string screenTextFromImage(std::span<const std::uint8_t> image);

// Writes the image of a screen text as an Intel HEX file; false when the file could not be made.
bool buildScreenImage(const std::string& path, std::string_view text);

}  // namespace zel
