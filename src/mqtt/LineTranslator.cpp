/*
 * Turns one line from the line server into MQTT publications. translate() takes words off the
 * front of the line, the first two choosing the case, and the helpers decode the numbers, key
 * codes or display text that follow. A line it does not recognise, or whose number cannot be read,
 * yields an empty Translation rather than an error. Only the LED mask is carried from one line to
 * the next.
 */
#include "mqtt/LineTranslator.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "mqtt/RowText.h"
#include "mqtt/Topics.h"
#include "report/TextEscapes.h"

namespace zel::mqtt {
namespace {

constexpr int kLedCount = 6;

// The next word of `rest` (separated by single spaces, as the server writes them).
std::string_view nextWord(std::string_view& rest) {
    // Moves `rest` past the word and one space: "led x05" gives "led" and leaves "x05". With no
    // space left, the whole text is the word and `rest` becomes empty, so further calls return
    // empty words.
    std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

// "x1f" (hexadecimal, as the server writes them) or "31".
std::optional<long> serverNumber(std::string_view word) {
    int base = 10;
    if (word.starts_with('x')) {
        word.remove_prefix(1);
        base = 16;
    }
    long value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // The whole word must be consumed, so "1f" without the x is rejected, as are an empty word and
    // a value too large for long.
    if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// Drops the x from each code, so "x1a x02" becomes "1a 02". "notify ir" passes 1 to leave out the
// word before its codes.
std::string codesText(std::string_view rest, std::size_t skipWords) {
    std::string codes;
    for (std::size_t i = 0; !rest.empty(); ++i) {
        std::string_view word = nextWord(rest);
        if (i < skipWords) continue;
        if (word.starts_with('x')) word.remove_prefix(1);
        if (!codes.empty()) codes += ' ';
        codes += word;
    }
    return codes;
}

Publication state(std::string_view topic, std::string payload) { return {std::string(topic), std::move(payload), false}; }

Publication event(std::string_view topic, std::string_view type, const std::string& codes) {
    // The JSON an event entity takes: its type and the codes as an attribute.
    nlohmann::ordered_json payload = {{"event_type", type}, {"codes", codes}};
    // The replace handler substitutes U+FFFD for bytes that are not valid UTF-8, where the default
    // handler would throw.
    return {std::string(topic), payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), true};
}

}  // namespace

std::vector<Publication> statesAtStart() { return {state(controlTopic(Control::Relay), std::string(kUnknownState))}; }

Translation LineTranslator::translate(std::string_view line) {
    Translation out;
    std::string_view rest = line;
    std::string_view first = nextWord(rest);
    std::string_view second = nextWord(rest);
    if (first == "set") {
        if (second == "led") {
            leds(nextWord(rest), out);
        } else if (second == "blight") {
            if (auto value = serverNumber(nextWord(rest))) {
                out.publications.push_back(state(controlTopic(Control::Backlight), *value != 0 ? "ON" : "OFF"));
            }
        } else if (second == "contrast") {
            if (auto value = serverNumber(nextWord(rest))) {
                out.publications.push_back(state(controlTopic(Control::Contrast), std::to_string(*value & 0xFF)));
            }
        } else if (second == "text") {
            text(rest, out);
        } else if (second == "clear") {
            out.publications.push_back(state(controlTopic(Control::Row1), std::string(kBlankRowState)));
            out.publications.push_back(state(controlTopic(Control::Row2), std::string(kBlankRowState)));
        } else if (second == "relay") {
            if (auto value = serverNumber(nextWord(rest))) {
                // The low 16 bits decide both the state and the pulse: 500 gives ON and an off
                // time in the bridge, while 65536 becomes 0 and gives OFF.
                auto time = static_cast<std::uint16_t>(*value & 0xFFFF);
                out.relayTime = time;
                out.publications.push_back(state(controlTopic(Control::Relay), relayPayload(time)));
            }
        }
    } else if (first == "notify") {
        if (second == "key") {
            out.keyCodes = codesText(rest, 0);
            out.publications.push_back(event(kKeyTopic, "key", *out.keyCodes));
        } else if (second == "ir") {
            out.publications.push_back(event(kInfraredTopic, "ir", codesText(rest, 1)));
        } else if (second == "module" && (rest == "away" || rest == "back")) {
            out.publications.push_back(state(kModuleTopic, rest == "away" ? "away" : "present"));
        }
    }
    return out;
}

void LineTranslator::leds(std::string_view value, Translation& out) {
    std::optional<long> mask = serverNumber(value);
    // An unreadable mask leaves the stored one as it was; a readable one publishes all six LEDs,
    // changed or not.
    if (!mask) return;
    ledMask_ = static_cast<std::uint8_t>(*mask & 0xFF);
    for (int bit = 0; bit < kLedCount; ++bit) {
        Control led = ledControl(bit);
        out.publications.push_back(state(controlTopic(led), (ledMask_ & ledBit(led)) != 0 ? "ON" : "OFF"));
    }
}

// "set text 0 ROW TEXT": the whole row, escaped.
void LineTranslator::text(std::string_view rest, Translation& out) {
    std::string_view column = nextWord(rest);
    std::string_view rowWord = nextWord(rest);
    std::optional<long> row = serverNumber(rowWord);
    // The column is compared as text, so only a literal 0 passes, while the row may be "1" or
    // "x1". By now `rest` holds just the text, its inner spaces intact.
    if (column != "0" || !row || (*row != 0 && *row != 1)) return;
    std::string bytes = unescapeDisplayText(rest);
    out.publications.push_back(state(controlTopic(rowControl(static_cast<int>(*row))), rowStateFromDisplayRow(bytes)));
}

}  // namespace zel::mqtt
