#include "zelpanel/PanelState.h"

#include <algorithm>
#include <cstdio>

#include "zelpanel/FontGlyph.h"
#include "zelpanel/LineWords.h"

namespace zel {
namespace {

std::uint8_t lowByte(long value) { return static_cast<std::uint8_t>(value & 0xFF); }

std::string format(const char* pattern, long value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string hexEntry(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

// The position right after the end of word `index` (counting from 0).
std::optional<std::size_t> endOfWord(std::string_view line, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t word = 0;; ++word) {
        while (at < line.size() && isWordSeparator(line[at])) ++at;
        if (at == line.size()) return std::nullopt;
        while (at < line.size() && !isWordSeparator(line[at])) ++at;
        if (word == index) return at;
    }
}

}  // namespace

LineEffect PanelState::handleLine(std::string_view line) {
    std::vector<std::string_view> words = splitWords(line);
    if (words.empty()) return LineEffect::Ignored;
    auto word = [&words](std::size_t index) {
        return index < words.size() ? words[index] : std::string_view{};
    };
    auto number = [&](std::size_t index) { return readProtocolNumber(word(index)); };

    std::string_view first = words[0];
    std::string_view second = word(1);
    if (first == "disconnected") return LineEffect::ConnectionDropped;
    if (first == "err") return second == "flasher" ? LineEffect::FlasherMode : LineEffect::Ignored;
    if (first == "set") {
        std::optional<long> value;
        if (words.size() > 2) value = number(2);
        return handleSet(line, second, value);
    }
    if (first == "notify" && second == "key") {
        addEntry(keys_, hexEntry(number(2)) + " " + hexEntry(number(3)));
        return LineEffect::KeyListChanged;
    }
    if (first == "notify" && second == "ir") {
        long count = number(2);
        std::string entry = format("[%02ld]", count);
        for (long code = 0; code < std::min(count, kIrCodeLimit); ++code) {
            entry += " " + hexEntry(number(3 + static_cast<std::size_t>(code)));
        }
        addEntry(irCodes_, std::move(entry));
        return LineEffect::IrListChanged;
    }
    if (first == "get" && second == "inte") return LineEffect::InternalPresetReply;
    if (first == "get" && second == "exte") return LineEffect::ExternalPresetReply;
    return LineEffect::Ignored;
}

LineEffect PanelState::handleSet(std::string_view line, std::string_view what, std::optional<long> value) {
    if (what == "clear") {
        values.line1.clear();
        values.line2.clear();
        return LineEffect::Refresh;
    }
    if (what == "text") return handleText(line) ? LineEffect::Refresh : LineEffect::Ignored;
    if (!value) return LineEffect::Ignored;
    std::uint8_t byte = lowByte(*value);
    if (what == "led") {
        for (int bit = 0; bit < 8; ++bit) values.leds[bit] = (byte >> bit) & 1;
    } else if (what == "lcd") {
        values.cursorBlink = byte & 0x01;
        values.cursorOn = byte & 0x02;
        values.displayOn = byte & 0x04;
    } else if (what == "blight") {
        values.backlight = byte != 0;
    } else if (what == "contrast") {
        // The slider keeps its position within its range.
        values.contrastPosition = std::clamp(kContrastMax - byte, 0, kContrastMax);
    } else {
        return LineEffect::Ignored;
    }
    return LineEffect::Refresh;
}

bool PanelState::handleText(std::string_view line) {
    // "set text COLUMN ROW TEXT": the text starts after the one separator
    // that ends the row word and keeps every further space.
    std::optional<std::size_t> rowEnd = endOfWord(line, 3);
    if (!rowEnd || *rowEnd + 1 >= line.size()) return false;
    std::vector<std::string_view> words = splitWords(line.substr(0, *rowEnd));
    auto row = static_cast<std::int8_t>(lowByte(readProtocolNumber(words[3])));
    std::string text(line.substr(*rowEnd + 1));
    (row <= 0 ? values.line1 : values.line2) = std::move(text);
    return true;
}

void PanelState::addEntry(std::deque<std::string>& list, std::string entry) {
    while (list.size() > kListLimit - 1) list.pop_front();
    list.push_back(std::move(entry));
}

std::string PanelState::textLine(int row) const {
    const std::string& text = row == 0 ? values.line1 : values.line2;
    return (row == 0 ? "set text 0 0 " : "set text 0 1 ") + text.substr(0, kSentTextLimit);
}

std::string PanelState::backlightLine() const { return values.backlight ? "set blight 1" : "set blight 0"; }

std::string PanelState::contrastLine() const {
    return format("set contrast %ld", kContrastMax - values.contrastPosition);
}

std::string PanelState::ledLine() const { return format("set led x%02lx", ledMask()); }

std::string PanelState::lcdLine() const { return format("set lcd x%02lx", lcdBits()); }

std::string PanelState::fontLine(const FontGlyph& glyph) const { return glyph.fontLine(values.fontNumber); }

std::uint8_t PanelState::ledMask() const {
    std::uint8_t mask = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (values.leds[bit]) mask |= static_cast<std::uint8_t>(1u << bit);
    }
    return mask;
}

std::uint8_t PanelState::lcdBits() const {
    return static_cast<std::uint8_t>((values.cursorBlink ? 0x01 : 0) | (values.cursorOn ? 0x02 : 0) |
                                     (values.displayOn ? 0x04 : 0));
}

std::string PanelState::hostAndPort(const std::string& host, int port) {
    return host + format(":%ld", port);
}

std::optional<std::string> RelayCommand::onFor(long milliseconds) {
    if (milliseconds < kMinimumMs || milliseconds > kMaximumMs) return std::nullopt;
    return format("set relay %ld", milliseconds);
}

}  // namespace zel
