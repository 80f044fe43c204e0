/*
 * Keeps the panel's model of the module and translates it to and from protocol lines. handleLine
 * splits a received line, updates the control values, the picture or an event list, and returns a
 * LineEffect that tells the window what to do next. In the other direction the line builders read
 * values, so the controls must be copied in before they are called. Building a line leaves the
 * picture as it was; learnFromSentLine applies sent font and relay lines to it.
 */
#include "zelpanel/PanelState.h"

#include <algorithm>
#include <cstdio>

#include "lcd/TypedText.h"
#include "zelpanel/FontGlyph.h"
#include "zelpanel/LineWords.h"

namespace zel {
namespace {

// Keeps the low eight bits: 0x1FF and -1 both give 0xFF.
std::uint8_t lowByte(long value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The pattern must hold exactly one conversion, for a long; output beyond 63 characters would be
// cut.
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
        // The line ran out before the wanted word. In "set text 0 1 Hi", word 3 exists and ends at
        // position 12.
        if (at == line.size()) return std::nullopt;
        while (at < line.size() && !isWordSeparator(line[at])) ++at;
        if (word == index) return at;
    }
}

}  // namespace

LineEffect PanelState::handleLine(std::string_view line) {
    std::vector<std::string_view> words = splitWords(line);
    if (words.empty()) return LineEffect::Ignored;
    // Missing words read as empty and therefore as 0: "notify key 5" yields the entry "05 00".
    auto word = [&words](std::size_t index) {
        return index < words.size() ? words[index] : std::string_view{};
    };
    auto number = [&](std::size_t index) { return readProtocolNumber(word(index)); };

    std::string_view first = words[0];
    std::string_view second = word(1);
    if (first == "disconnected") return LineEffect::ConnectionDropped;
    if (first == "err") return second == "flasher" ? LineEffect::FlasherMode : LineEffect::Ignored;
    if (first == "set") return handleSet(line, words);
    if (first == "notify" && second == "key") {
        addEntry(keys_, hexEntry(number(2)) + " " + hexEntry(number(3)));
        return LineEffect::KeyListChanged;
    }
    if (first == "notify" && second == "ir") {
        long count = number(2);
        std::string entry = format("[%02ld]", count);
        // The count comes from the line: a negative one adds no codes, a large one stops at 255,
        // and codes the line lacks show as 00. "notify ir 2 x10 x20" gives "[02] 10 20".
        for (long code = 0; code < std::min(count, kIrCodeLimit); ++code) {
            entry += " " + hexEntry(number(3 + static_cast<std::size_t>(code)));
        }
        addEntry(irCodes_, std::move(entry));
        return LineEffect::IrListChanged;
    }
    if (first == "notify" && second == "module") return handleModuleNotice(word(2));
    if (first == "notify" && second == "mode") return handleModeNotice(word(2));
    if (first == "get" && second == "inte") return LineEffect::InternalPresetReply;
    if (first == "get" && second == "exte") return LineEffect::ExternalPresetReply;
    return LineEffect::Ignored;
}

LineEffect PanelState::learnFromSentLine(std::string_view line) {
    std::vector<std::string_view> words = splitWords(line);
    bool unannounced = words.size() > 1 && words[0] == "set" && (words[1] == "font" || words[1] == "relay");
    return unannounced ? handleSet(line, words) : LineEffect::Ignored;
}

void PanelState::relayTimeElapsed() {
    // The mode check keeps a late timer from clearing a relay that has since been set on for good.
    if (picture.relay.mode == RelayState::Mode::Timed) picture.relay = RelayState{};
}

LineEffect PanelState::handleSet(std::string_view line, const std::vector<std::string_view>& words) {
    std::string_view what = words.size() > 1 ? words[1] : std::string_view{};
    if (what == "clear") {
        values.line1.clear();
        values.line2.clear();
        picture.lcd.clear();
        return LineEffect::Refresh;
    }
    if (what == "text") return handleText(line) ? LineEffect::Refresh : LineEffect::Ignored;
    if (what == "font") return handleFont(words);
    // Guards words[2] below. The cases above come first because clear needs no value, and text and
    // font check their own lengths.
    if (words.size() < 3) return LineEffect::Ignored;
    if (what == "relay") {
        // The duration is decimal only, as the server reads it.
        picture.relay = RelayState::fromDuration(readDecimal(words[2]));
        return LineEffect::RelayChanged;
    }
    return handleSetting(what, lowByte(readProtocolNumber(words[2])));
}

LineEffect PanelState::handleSetting(std::string_view what, std::uint8_t byte) {
    if (what == "led") {
        for (int bit = 0; bit < 8; ++bit) values.leds[bit] = (byte >> bit) & 1;
        picture.leds = byte;
    } else if (what == "lcd") {
        // The picture takes only the display bit; the cursor bits reach just the controls. Byte 5
        // means blink and display on, cursor off.
        values.cursorBlink = byte & 0x01;
        values.cursorOn = byte & 0x02;
        values.displayOn = byte & 0x04;
        picture.lcd.displayOn = values.displayOn;
    } else if (what == "blight") {
        values.backlight = byte != 0;
        picture.lcd.backlight = values.backlight;
    } else if (what == "contrast") {
        // The slider keeps its position within its range.
        values.contrastPosition = std::clamp(kContrastMax - byte, 0, kContrastMax);
        // The picture keeps the byte unclamped: 20 puts the slider at 44, while 200 puts it at 0
        // and the picture still gets 200.
        picture.lcd.contrast = byte;
    } else {
        return LineEffect::Ignored;
    }
    return LineEffect::Refresh;
}

LineEffect PanelState::handleFont(const std::vector<std::string_view>& words) {
    // "set font N R0 .. R7": the number and all eight rows, or nothing.
    constexpr std::size_t kFontWords = 2 + 1 + kGlyphRows;
    if (words.size() < kFontWords) return LineEffect::Ignored;
    GlyphRows& glyph = picture.lcd.userCharacters[userCharacterIndex(lowByte(readProtocolNumber(words[2])))];
    for (int row = 0; row < kGlyphRows; ++row) glyph[row] = lowByte(readProtocolNumber(words[3 + row]));
    return LineEffect::Refresh;
}

LineEffect PanelState::handleModuleNotice(std::string_view notice) {
    if (notice != "away" && notice != "back") return LineEffect::Ignored;
    picture.away = notice == "away";
    return LineEffect::AvailabilityChanged;
}

LineEffect PanelState::handleModeNotice(std::string_view mode) {
    if (mode != "flasher" && mode != "keyboard") return LineEffect::Ignored;
    picture.flasher = mode == "flasher";
    return LineEffect::AvailabilityChanged;
}

std::string PanelState::bannerText() const {
    if (picture.flasher) {
        std::string text = kFlasherMode;
        text.pop_back();  // the message's line end
        return text;
    }
    return picture.away ? kModuleAway : "";
}

// Works on a copy, so the stored picture survives flasher mode and shows again when keyboard mode
// returns. The relay state passes through unchanged.
ModulePicture PanelState::shownPicture() const {
    ModulePicture shown = picture;
    if (shown.flasher) {
        shown.lcd.displayOn = false;
        shown.lcd.backlight = false;
        shown.leds = 0;
    }
    return shown;
}

bool PanelState::handleText(std::string_view line) {
    // "set text COLUMN ROW TEXT": the text starts after the one separator
    // that ends the row word and keeps every further space.
    std::optional<std::size_t> rowEnd = endOfWord(line, 3);
    // A line that ends at the row word or right after its separator carries no text and leaves
    // both rows alone.
    if (!rowEnd || *rowEnd + 1 >= line.size()) return false;
    std::vector<std::string_view> words = splitWords(line.substr(0, *rowEnd));
    // Being signed, 128 to 255 turn negative and select the first row, as 0 does; 1 to 127 select
    // the second. The column word is not used.
    auto row = static_cast<std::int8_t>(lowByte(readProtocolNumber(words[3])));
    std::string_view text = line.substr(*rowEnd + 1);
    picture.lcd.setRowFromWire(row <= 0 ? 0 : 1, text);
    (row <= 0 ? values.line1 : values.line2) = typedTextFromWire(text);
    return true;
}

// Makes room before adding, so a list holds at most seven entries and the oldest goes first.
void PanelState::addEntry(std::deque<std::string>& list, std::string entry) {
    while (list.size() > kListLimit - 1) list.pop_front();
    list.push_back(std::move(entry));
}

std::string PanelState::textLine(int row) const {
    const std::string& text = row == 0 ? values.line1 : values.line2;
    return (row == 0 ? "set text 0 0 " : "set text 0 1 ") + wireTextFromTyped(text, kSentTextLimit);
}

std::string PanelState::backlightLine() const { return values.backlight ? "set blight 1" : "set blight 0"; }

std::string PanelState::contrastLine() const {
    // The inverse of the contrast case in handleSetting: slider position 44 sends 20.
    return format("set contrast %ld", kContrastMax - values.contrastPosition);
}

std::string PanelState::ledLine() const { return format("set led x%02lx", ledMask()); }

std::string PanelState::lcdLine() const { return format("set lcd x%02lx", lcdBits()); }

std::string PanelState::fontLine(const FontGlyph& glyph) const { return glyph.fontLine(values.fontNumber); }

// Packs the flags in the bit order in which handleSetting unpacks them: leds[0] and leds[5] alone
// give 0x21, which ledLine sends as "x21".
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

RelayState RelayState::fromDuration(long duration) {
    constexpr long kOnForGood = 0xFFFF;
    // Only the low 16 bits count: -1 becomes 0xFFFF and stays on, 65536 becomes 0 and is off, and
    // 66536 is a timed 1000 ms.
    long bits = duration & 0xFFFF;
    if (bits == 0) return RelayState{};
    if (bits == kOnForGood) return RelayState{Mode::On, 0};
    return RelayState{Mode::Timed, bits};
}

std::optional<std::string> RelayCommand::onFor(long milliseconds) {
    // The values just outside the range have other meanings: fromDuration reads 0 as off and 65535
    // as on for good.
    if (milliseconds < kMinimumMs || milliseconds > kMaximumMs) return std::nullopt;
    return format("set relay %ld", milliseconds);
}

}  // namespace zel
