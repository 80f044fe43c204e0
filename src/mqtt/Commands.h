#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mqtt/Topics.h"

namespace zel::mqtt {

// One command taken from a command topic, before it becomes a protocol line.
struct Command {
    Control control = Control::Row1;
    std::string row;          // rows: the 20 display bytes; Notify: 40, both rows
    std::int32_t value = 0;   // LEDs and backlight 1 or 0, contrast 0 to 255, relay as "set relay" takes it
};

struct ParsedCommand {
    std::optional<Command> command;
    std::string expected;  // when the payload is malformed: what the topic takes
};

// The relay's time in "set relay": 0 switches it off, -1 on for good, 1 to
// 65534 on for that many milliseconds.
inline constexpr std::int32_t kRelayOff = 0;
inline constexpr std::int32_t kRelayOn = -1;
inline constexpr std::int32_t kLongestPulseMs = 65534;

// Reads the payload of `control`'s command topic: rows take UTF-8 text; LEDs,
// backlight and relay ON or OFF (any case); the relay also a pulse in
// milliseconds; contrast a number from 0 to 255; Clear anything (a press);
// Notify UTF-8 text for both rows, its first line on row 1 and its second on
// row 2, or a single line running on from row 1 to row 2. Blanks around a word
// or number are ignored. Only what the display can show of a text is read.
ParsedCommand parseCommand(Control control, std::string_view payload);

// The protocol line for `command`; LEDs change their own bit of `ledMask`,
// the LED mask the server showed last.
std::string commandLine(const Command& command, std::uint8_t ledMask);

// The start of the line by which the server confirms `command` (its echo to
// every client).
std::string echoPrefix(const Command& command);

}  // namespace zel::mqtt
