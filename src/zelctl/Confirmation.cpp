/*
 * Predicts, for a protocol line about to be sent, which incoming line will end the wait for it,
 * and judges incoming lines against that prediction. forLine splits the line into words and stores
 * a kind with the expected text or numbers, and judge then sorts out error lines before it asks
 * matches about the rest. A line that forLine cannot read keeps the kind Unknown, which no echo
 * can confirm, so its wait ends with an error line or with the caller's own limits.
 */
#include "zelctl/Confirmation.h"

#include <algorithm>
#include <cstdio>

#include "commands/CommandWords.h"
#include "report/TextEscapes.h"

namespace zel::ctl {
namespace {

constexpr std::size_t kRowLength = 20;

std::uint8_t low8(std::int64_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// A signed byte clamped to [0, highest], as the server reads a column or row.
std::size_t clampedSignedByte(std::int64_t value, int highest) {
    int byte = low8(value);
    // 200 is above 0x7F, so it becomes 200 - 256 = -56 and is clamped to 0; 100 stays positive and
    // is clamped down to 19 when it is a column.
    if (byte > 0x7F) byte -= 0x100;
    return static_cast<std::size_t>(std::clamp(byte, 0, highest));
}

std::string formatted(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

Confirmation Confirmation::forLine(std::string_view line) {
    Confirmation confirmation;
    CommandWords words(line);
    auto first = words.next();
    auto second = words.next();
    if (!first || !second || (*first != "set" && *first != "get")) return confirmation;
    std::string_view object = *second;
    if (*first == "get") {
        if (object == "inte" || object == "exte") {
            confirmation.kind_ = Kind::Answer;
            // The contents of the answer are not known beforehand, so its start is all that can be
            // compared; the closing space marks where the contents begin.
            confirmation.expected_ = "get " + std::string(object) + " ";
        }
        return confirmation;
    }
    if (object == "led" || object == "lcd" || object == "blight" || object == "contrast") {
        auto word = words.next();
        if (!word) return confirmation;
        // The echo carries one byte, so the number is cut the same way before it is compared: 300
        // is 0x12C and is expected back as x2c.
        int value = low8(readCommandNumber(*word));
        confirmation.kind_ = Kind::Exact;
        confirmation.expected_ = object == "led"      ? formatted("set led x%02x", value)
                                 : object == "lcd"    ? formatted("set lcd x%02x", value)
                                 : object == "blight" ? formatted("set blight %d", value)
                                                      : formatted("set contrast %d", value);
    } else if (object == "clear") {
        confirmation.kind_ = Kind::Exact;
        confirmation.expected_ = "set clear";
    } else if (object == "text") {
        auto x = words.next();
        auto y = words.next();
        std::string_view rest = words.rest();
        if (!x || !y || rest.empty()) return confirmation;
        confirmation.kind_ = Kind::TextRow;
        confirmation.column_ = clampedSignedByte(readCommandNumber(*x), kRowLength - 1);
        confirmation.row_ = static_cast<int>(clampedSignedByte(readCommandNumber(*y), 1));
        // The picture of the row keeps what falls within it.
        std::string text = unescapeDisplayText(rest);
        // column_ is at most 19, so the subtraction cannot wrap; from column 15 a longer text
        // keeps its first 5 cells.
        confirmation.cells_ = text.substr(0, std::min(text.size(), kRowLength - confirmation.column_));
    } else if (object == "font") {
        auto number = words.next();
        std::string echo = number ? formatted("set font %d", low8(readCommandNumber(*number))) : "";
        for (int row = 0; row < 8; ++row) {
            auto word = words.next();
            if (!word) return confirmation;
            echo += formatted(" x%02x", low8(readCommandNumber(*word)));
        }
        // Set after the loop, so that a line with fewer than eight rows stays Unknown.
        confirmation.kind_ = Kind::Exact;
        confirmation.expected_ = echo;
    } else if (object == "relay") {
        auto word = words.next();
        if (!word) return confirmation;
        confirmation.kind_ = Kind::Relay;
        confirmation.relay_ = static_cast<std::uint16_t>(readDecimalNumber(*word) & 0xFFFF);
    } else if (object == "inte" || object == "exte") {
        confirmation.kind_ = Kind::Written;
        confirmation.expected_ = "notify " + std::string(object) + " written";
    }
    return confirmation;
}

Confirmation Confirmation::notUnderstood() {
    Confirmation confirmation;
    confirmation.kind_ = Kind::NotUnderstood;
    return confirmation;
}

Judgement Confirmation::judge(std::string_view incoming) const {
    if (incoming == "err not understood") {
        if (kind_ == Kind::NotUnderstood) return {Verdict::Confirmed, {}};
        return {Verdict::Failed, "the server did not understand the line"};
    }
    if (incoming == "err flasher") return {Verdict::Away, "the module is in flasher mode"};
    // For set commands with an echo this line is no end: the echo is still awaited, and the caller
    // learns about the absence from the session.
    if (incoming == "err module away") {
        if (kind_ == Kind::Answer || kind_ == Kind::Written) return {Verdict::Away, "the module is away"};
        return {};
    }
    // Has to follow the tests above, because "err module away" also starts with "err " and would
    // otherwise count as Failed instead of Away.
    if (kind_ == Kind::Written && incoming.starts_with("err ")) {
        return {Verdict::Failed, "the server answered \"" + std::string(incoming) + "\""};
    }
    if (matches(incoming)) return {Verdict::Confirmed, {}};
    return {};
}

bool Confirmation::matches(std::string_view incoming) const {
    switch (kind_) {
        case Kind::Exact:
        case Kind::Written: return incoming == expected_;
        case Kind::Answer: return incoming.starts_with(expected_);
        case Kind::Unknown:
        case Kind::NotUnderstood: return false;
        case Kind::Relay: {
            constexpr std::string_view kEcho = "set relay ";
            if (!incoming.starts_with(kEcho)) return false;
            // Both sides are cut to 16 bits, so that -1 and 65535 compare equal as 0xFFFF.
            return static_cast<std::uint16_t>(readCommandNumber(incoming.substr(kEcho.size())) & 0xFFFF) == relay_;
        }
        case Kind::TextRow: {
            std::string start = "set text 0 " + std::to_string(row_) + " ";
            if (!incoming.starts_with(start)) return false;
            std::string shown = unescapeDisplayText(incoming.substr(start.size()));
            // The echo shows the whole row, of which just our cells count: "AB" at column 3 needs
            // a row of at least 5 cells with AB at 3 and 4. The size test comes first because
            // compare throws when column_ lies beyond the end.
            return shown.size() >= column_ + cells_.size() && shown.compare(column_, cells_.size(), cells_) == 0;
        }
    }
    return false;
}

}  // namespace zel::ctl
