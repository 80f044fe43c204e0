/*
 * Renders the server's state and its event lines for output, each either as text for people or as
 * compact JSON. stateText and stateJson read the same HeldPicture and share one LED table and one
 * set of lcd bits, so a setting reads alike in both forms. eventLine needs no picture: it parses a
 * single line by itself and yields nothing when that line is no event it knows.
 */
#include "zelctl/CtlOutput.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "commands/CommandWords.h"
#include "lcd/CharacterMap.h"

namespace zel::ctl {
namespace {

using nlohmann::json;

struct Led {
    const char* name;
    std::uint8_t bit;
};
// The names are words in the text and keys in the JSON, and the text lists them in table order: a
// mask of 0x05 prints as nav f2 (x05).
constexpr Led kLeds[] = {{"nav", 0x01}, {"f1", 0x02}, {"f2", 0x04}, {"f3", 0x08}, {"f4", 0x10}, {"f5", 0x20}};

constexpr std::uint8_t kDisplayOn = 0x04;
constexpr std::uint8_t kCursorOn = 0x02;
constexpr std::uint8_t kBlinkOn = 0x01;

const char* onOff(bool on) { return on ? "on" : "off"; }

// The mask keeps the value to two digits, which fit the buffer with the closing zero: 0x102 gives
// 02.
std::string hexByte(std::int64_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(value & 0xFF));
    return text;
}

// Bit 4 is the leftmost dot and higher bits are ignored, so 0x11 draws #...#.
std::string dotRow(std::uint8_t row) {
    std::string dots;
    for (int bit = 4; bit >= 0; --bit) dots += (row >> bit) & 1 ? '#' : '.';
    return dots;
}

}  // namespace

std::string stateText(const HeldPicture& picture) {
    std::string text = std::string("module      ") + (picture.moduleAway ? "away" : "present") + "\n";
    if (!picture.mode.empty()) text += "mode        " + picture.mode + "\n";
    for (int row = 0; row < 2; ++row) {
        text += "row " + std::to_string(row + 1) + "       |" + utf8FromDisplayCodes(picture.rows[row]) + "|\n";
    }
    std::string leds;
    for (const Led& led : kLeds) {
        if (picture.leds & led.bit) leds += leds.empty() ? led.name : std::string(" ") + led.name;
    }
    // The mask follows the names so that a bit missing from the table still shows: 0x40 alone
    // prints none (x40).
    text += "leds        " + (leds.empty() ? std::string("none") : leds) + " (x" + hexByte(picture.leds) + ")\n";
    text += std::string("backlight   ") + onOff(picture.backlight != 0) + "\n";
    text += "contrast    " + std::to_string(picture.contrast) + "\n";
    text += std::string("display     ") + onOff(picture.lcd & kDisplayOn) + "\n";
    text += std::string("cursor      ") + onOff(picture.lcd & kCursorOn) + "\n";
    text += std::string("blink       ") + onOff(picture.lcd & kBlinkOn) + "\n";
    for (const auto& [number, rows] : picture.userCharacters) {
        text += "character " + std::to_string(number) + " ";
        for (char row : rows) text += " " + dotRow(static_cast<std::uint8_t>(row));
        text += "\n";
    }
    return text;
}

std::string stateJson(const HeldPicture& picture) {
    json leds = json::object();
    for (const Led& led : kLeds) leds[led.name] = (picture.leds & led.bit) != 0;
    json characters = json::array();
    for (const auto& [number, rows] : picture.userCharacters) {
        std::vector<int> values;
        // The cast keeps bytes from 0x80 up positive where char is signed: 0xDF becomes 223, not
        // -33.
        for (char row : rows) values.push_back(static_cast<std::uint8_t>(row));
        characters.push_back({{"number", number}, {"rows", values}});
    }
    // The codes go out beside the UTF-8 rows because user characters all read as U+FFFD there and
    // could not be told apart.
    json codes = json::array();
    json rows = json::array();
    for (const std::string& row : picture.rows) {
        rows.push_back(utf8FromDisplayCodes(row));
        std::vector<int> values;
        for (char cell : row) values.push_back(static_cast<std::uint8_t>(cell));
        codes.push_back(values);
    }
    json state = {{"present", !picture.moduleAway},
                  {"mode", picture.mode.empty() ? json(nullptr) : json(picture.mode)},
                  {"rows", rows},
                  {"codes", codes},
                  {"leds", leds},
                  {"ledMask", picture.leds},
                  {"backlight", picture.backlight != 0},
                  {"contrast", picture.contrast},
                  {"display", (picture.lcd & kDisplayOn) != 0},
                  {"cursor", (picture.lcd & kCursorOn) != 0},
                  {"blink", (picture.lcd & kBlinkOn) != 0},
                  {"userCharacters", characters}};
    // An indent of -1 keeps the object on one line, and replace writes U+FFFD for invalid UTF-8
    // where dump would otherwise throw.
    return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> eventLine(std::string_view line, bool asJson) {
    if (line == "notify module away" || line == "notify module back") {
        bool present = line == "notify module back";
        if (asJson) return json{{"event", "module"}, {"present", present}}.dump();
        return present ? "module back" : "module away";
    }
    if (line == "notify mode keyboard" || line == "notify mode flasher") {
        std::string mode(line.substr(line.rfind(' ') + 1));
        if (asJson) return json{{"event", "mode"}, {"mode", mode}}.dump();
        return "mode " + mode;
    }
    CommandWords words(line);
    if (words.next() != "notify") return std::nullopt;
    auto kind = words.next();
    std::vector<std::int64_t> numbers;
    while (auto word = words.next()) numbers.push_back(readCommandNumber(*word) & 0xFF);
    if (kind == "key" && numbers.size() == 2) {
        // JSON carries the keys as decimal numbers, the text as hexadecimal: 0x1a is 26 here and
        // 1a below.
        if (asJson) return json{{"event", "key"}, {"key1", numbers[0]}, {"key2", numbers[1]}}.dump();
        return "key " + hexByte(numbers[0]) + " " + hexByte(numbers[1]);
    }
    // The count must be there, since the copy starts one past the first number; a count alone
    // gives an empty list and the bare text ir.
    if (kind == "ir" && !numbers.empty()) {
        // The first number is the count of the codes after it.
        std::vector<std::int64_t> codes(numbers.begin() + 1, numbers.end());
        if (asJson) return json{{"event", "ir"}, {"codes", codes}}.dump();
        std::string text = "ir";
        for (std::int64_t code : codes) text += " " + hexByte(code);
        return text;
    }
    return std::nullopt;
}

}  // namespace zel::ctl
