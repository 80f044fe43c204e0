#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zelctl/ServerSession.h"

namespace zel::ctl {

// The picture the server holds, for people: one setting a line.
std::string stateText(const HeldPicture& picture);
// The same as one JSON object: rows (UTF-8, with U+FFFD for user characters),
// codes (the rows' display codes), leds by name, mask, backlight, contrast,
// display, cursor, blink, userCharacters, present.
std::string stateJson(const HeldPicture& picture);

// The event a server line reports, as watch prints it ("key 1a 02",
// "ir 10 20 30", "module away", "module back", or a JSON object with named
// fields); nothing for every other line.
std::optional<std::string> eventLine(std::string_view line, bool json);

}  // namespace zel::ctl
