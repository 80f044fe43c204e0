/*
 * Turns the payload of a command topic into a Command, and a Command into the line sent to the
 * server together with the prefix of its echo. parseCommand picks a reader by control: the text
 * helpers for rows and messages, wholeNumber for contrast and pulses, onOff for the rest. A
 * payload that does not fit comes back as a description of what was expected instead of a command.
 * commandLine and echoPrefix branch over the same controls and have to change together, or an echo
 * would no longer match its command. Nothing here keeps state; the LED mask comes from the caller.
 */
#include "mqtt/Commands.h"

#include <charconv>
#include <cstdio>
#include <span>

#include "mqtt/RowText.h"
#include "report/TextEscapes.h"

namespace zel::mqtt {
namespace {

// The result is a view into the caller's text, so it lives no longer than that text; a payload of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// `upper` has to be in capitals already, as only `text` is folded. Folding covers a to z alone and
// so does not depend on the locale.
bool sameWord(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

std::optional<bool> onOff(std::string_view payload) {
    std::string_view word = trimmed(payload);
    if (sameWord(word, "ON")) return true;
    if (sameWord(word, "OFF")) return false;
    return std::nullopt;
}

// The whole trimmed text has to be the number: "12.5" stops at the point and is refused, as are
// "+5", which from_chars does not read, and a value too large for 32 bits.
std::optional<std::int32_t> wholeNumber(std::string_view payload, std::int32_t low, std::int32_t high) {
    std::string_view text = trimmed(payload);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Both rows from a message: "first\nsecond" (a CR before the line feed
// ignored), or one line over both rows. Only the start of the payload that
// row 1 can show is searched for the line feed.
std::optional<std::string> notifyRows(std::string_view payload) {
    std::size_t lineFeed = payload.substr(0, kRowPayloadLimit).find('\n');
    if (lineFeed == std::string_view::npos) return displayCellsFromUtf8(payload, 2 * kRowLength);
    std::string_view first = payload.substr(0, lineFeed);
    if (first.ends_with('\r')) first.remove_suffix(1);
    std::string_view second = payload.substr(lineFeed + 1);
    // A third line is dropped: "a\nb\nc" gives "b" here. Without another line feed find returns
    // npos, and substr then keeps the rest.
    second = second.substr(0, second.substr(0, kRowPayloadLimit).find('\n'));
    if (second.ends_with('\r')) second.remove_suffix(1);
    std::optional<std::string> top = displayRowFromUtf8(first);
    std::optional<std::string> bottom = displayRowFromUtf8(second);
    // One unreadable row refuses the whole message, so that half of it is never shown.
    if (!top || !bottom) return std::nullopt;
    // CommandSlots::put cuts this at kRowLength, so the upper row has to fill its 20 bytes or the
    // lower one would slide up into it.
    return *top + *bottom;
}

ParsedCommand accepted(Command command) { return {std::move(command), {}}; }
ParsedCommand malformed(std::string expected) { return {std::nullopt, std::move(expected)}; }

}  // namespace

ParsedCommand parseCommand(Control control, std::string_view payload) {
    Command command;
    command.control = control;
    if (isRow(control)) {
        std::optional<std::string> row = displayRowFromUtf8(payload);
        if (!row) return malformed("UTF-8 text");
        command.row = std::move(*row);
        return accepted(std::move(command));
    }
    if (control == Control::Clear) return accepted(std::move(command));
    if (control == Control::Notify) {
        std::optional<std::string> rows = notifyRows(payload);
        if (!rows) return malformed("UTF-8 text");
        command.row = std::move(*rows);
        return accepted(std::move(command));
    }
    if (control == Control::Contrast) {
        std::optional<std::int32_t> value = wholeNumber(payload, 0, 255);
        if (!value) return malformed("a number from 0 to 255");
        command.value = *value;
        return accepted(std::move(command));
    }
    // Read ahead of the relay's branch because relay, LEDs and backlight all take these words.
    std::optional<bool> on = onOff(payload);
    if (control == Control::Relay) {
        // The words give -1 or 0, a number gives itself: "1000" is a pulse of 1000 ms. As the
        // range starts at 1, "0" and "-1" are refused and cannot pass for the two special values.
        if (on) {
            command.value = *on ? kRelayOn : kRelayOff;
        } else if (std::optional<std::int32_t> pulse = wholeNumber(payload, 1, kLongestPulseMs)) {
            command.value = *pulse;
        } else {
            return malformed("ON, OFF or a pulse of 1 to 65534 milliseconds");
        }
        return accepted(std::move(command));
    }
    if (!on) return malformed("ON or OFF");
    command.value = *on ? 1 : 0;
    return accepted(std::move(command));
}

std::string commandLine(const Command& command, std::uint8_t ledMask) {
    // Holds only the short lines with a number; text rows are returned as strings before it is
    // used.
    char line[64];
    Control control = command.control;
    if (control == Control::Clear) return "set clear";
    if (isRow(control) || control == Control::Notify) {
        // Notify is split into its rows before it is sent (CommandSlots); alone it writes row 1.
        std::string_view row = std::string_view(command.row).substr(0, kRowLength);
        auto bytes = std::span(reinterpret_cast<const unsigned char*>(row.data()), row.size());
        return "set text 0 " + std::to_string(rowNumber(control)) + " " + escapeDisplayText(bytes);
    }
    if (isLed(control)) {
        // The line carries all LEDs at once, so the others are copied from `ledMask`: with x05
        // shown, switching on bit x02 sends x07. A mask that lacks an earlier change would undo
        // that change.
        unsigned mask = command.value != 0 ? (ledMask | ledBit(control)) : (ledMask & ~unsigned{ledBit(control)});
        std::snprintf(line, sizeof line, "set led x%02x", mask & 0xFF);
    } else if (control == Control::Backlight) {
        std::snprintf(line, sizeof line, "set blight %d", static_cast<int>(command.value));
    } else if (control == Control::Contrast) {
        std::snprintf(line, sizeof line, "set contrast %d", static_cast<int>(command.value));
    } else {
        std::snprintf(line, sizeof line, "set relay %d", static_cast<int>(command.value));
    }
    return line;
}

// The space at the end closes the last word or number, so a longer one does not match. All LEDs
// share one prefix, which does not tell which LED was meant.
std::string echoPrefix(const Command& command) {
    Control control = command.control;
    if (control == Control::Clear) return "set clear";
    if (isRow(control) || control == Control::Notify) return "set text 0 " + std::to_string(rowNumber(control)) + " ";
    if (isLed(control)) return "set led ";
    if (control == Control::Backlight) return "set blight ";
    if (control == Control::Contrast) return "set contrast ";
    return "set relay ";
}

}  // namespace zel::mqtt
