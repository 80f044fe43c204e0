#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::mqtt {

inline constexpr std::size_t kRowLength = 20;

// The one place where MQTT text meets the display's characters.
//
// UTF-8 text as the 20 bytes of a display row: each character as the
// display's code for it ('?' when the display has none), cut after 20 codes
// and padded with spaces, so the row shows exactly the text. Nothing when
// `text` is not valid UTF-8.
std::optional<std::string> displayRowFromUtf8(std::string_view text);

// A display row as UTF-8 text, without its trailing spaces.
std::string utf8FromDisplayRow(std::string_view row);

}  // namespace zel::mqtt
