#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel::mqtt {

inline constexpr std::size_t kRowLength = 20;

// The most code points a row's state can have: no display code reads as more
// than two (0xE9 is "⁻¹", 0xF8 "x̄"). Home Assistant counts a text state in
// code points and refuses one longer than the entity's declared maximum.
inline constexpr std::size_t kRowStateMax = 2 * kRowLength;

// A blank row's state. An empty retained message would delete the topic, so
// the row would be unknown to whoever subscribes later.
inline constexpr std::string_view kBlankRowState = " ";

// The most bytes of UTF-8 that `cells` display cells read: one cell takes at
// most five ("⁻¹"), and one cell more is read so that the last shown cell sees
// a combining mark that follows it. The rest cannot show and is never looked
// at, however long the payload.
constexpr std::size_t payloadLimit(std::size_t cells) { return (cells + 1) * 5; }
inline constexpr std::size_t kRowPayloadLimit = payloadLimit(kRowLength);

// The one place where MQTT text meets the display's characters.
//
// UTF-8 text as the 20 bytes of a display row: each character as the
// display's code for it ('?' when the display has none), cut after 20 codes
// and padded with spaces, so the row shows exactly the text. The texts that
// rows are published with read back as the codes they came from. Nothing when
// the part of `text` that a row reads (kRowPayloadLimit) is not valid UTF-8.
std::optional<std::string> displayRowFromUtf8(std::string_view text);
// As displayRowFromUtf8 for `cells` cells (two rows: 40).
std::optional<std::string> displayCellsFromUtf8(std::string_view text, std::size_t cells);

// A display row (its first 20 bytes) as its state: UTF-8 text without
// trailing spaces, kBlankRowState for a blank row; at most kRowStateMax code points.
std::string rowStateFromDisplayRow(std::string_view row);

// The number of code points in `text` (each byte that is not valid UTF-8 counts as one).
std::size_t codePointCount(std::string_view text);

}  // namespace zel::mqtt
