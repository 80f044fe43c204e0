/*
 * Converts the five splash screens of one bank between the editor's values and the server's text
 * line. On the way out, prepareDownload() has to run before setLine(), because setLine() does not
 * look at the disable and fullTime ticks and sends the stored times as they are. checkRanges()
 * belongs between the two, since setLine() reports no bad value. On the way in, applyReply() cuts
 * fixed-width records out of the reply and readRecord() fills one screen from each.
 */
#include "zelpanel/PresetScreens.h"

#include <algorithm>
#include <cstdio>

#include "lcd/TypedText.h"
#include "zelpanel/LineWords.h"

namespace zel {
namespace {

// The cap works only at the top, so the -1 of a full-time screen passes and still takes two
// characters: "75" becomes "59", "5" becomes "05" and "-1" stays "-1".
std::string timeField(const std::string& text) {
    long value = std::min(readDecimal(text), PresetScreens::kMaximumTimePart);
    char field[32];
    std::snprintf(field, sizeof field, "%02ld", value);
    return field;
}

// Keeps the low eight bits, so the field is two digits wide whatever the value: 10 gives "0a".
std::string byteField(long value) {
    char field[8];
    std::snprintf(field, sizeof field, "%02x", static_cast<unsigned>(value & 0xFF));
    return field;
}

// A screen's line is stored as the display's codes.
std::string fixedLine(const std::string& text) { return displayCellsFromTyped(text, PresetScreens::kLineLength); }

// Drops the blanks at the end of a stored line; a line of nothing but blanks comes out empty.
std::string shownLine(std::string_view codes) {
    std::size_t end = codes.find_last_not_of(' ');
    return typedTextFromCodes(end == std::string_view::npos ? std::string_view{} : codes.substr(0, end + 1));
}

void readRecord(std::string_view record, PresetScreen& screen) {
    screen.minutes = std::string(record.substr(0, 2));
    screen.seconds = std::string(record.substr(3, 2));
    screen.nextScreen = readHexadecimal(record.substr(6, 2));
    screen.repeat = readHexadecimal(record.substr(9, 2));
    screen.setFlags(static_cast<std::uint8_t>(readHexadecimal(record.substr(12, 2)) & 0xFF));
    screen.line1 = shownLine(record.substr(15, PresetScreens::kLineLength));
    screen.line2 = shownLine(record.substr(36, PresetScreens::kLineLength));

    // 00:00 marks a disabled screen and -1 one without time limit; both show
    // the time 00:01 in their greyed edits.
    long minutes = readDecimal(screen.minutes);
    long seconds = readDecimal(screen.seconds);
    screen.fullTime = false;
    screen.disable = minutes == 0 && seconds == 0;
    // One part at -1 is enough to mean no time limit.
    if (!screen.disable && (minutes == -1 || seconds == -1)) screen.fullTime = true;
    // Clearing the tick later leaves one second, which does not read back as disabled the way
    // 00:00 would.
    if (screen.disable || screen.fullTime) {
        screen.minutes = "00";
        screen.seconds = "01";
    }
}

}  // namespace

std::string presetKeyword(PresetBank bank) { return bank == PresetBank::Internal ? "inte" : "exte"; }

std::string presetTitle(PresetBank bank) {
    return bank == PresetBank::Internal ? "Splash screens (1-5)" : "Splash screens (6-10)";
}

std::string screenCaption(PresetBank bank, int index) {
    int first = bank == PresetBank::Internal ? 1 : 6;
    return "Screen " + std::to_string(first + index);
}

std::uint8_t PresetScreen::flags() const {
    return static_cast<std::uint8_t>((backlight ? 0x80 : 0) | (f5 ? 0x20 : 0) | (f4 ? 0x10 : 0) | (f3 ? 0x08 : 0) |
                                     (f2 ? 0x04 : 0) | (f1 ? 0x02 : 0) | (nav ? 0x01 : 0));
}

// Bit 6 is dropped: after 0xC2, backlight and F1 are set and flags() returns 0x82.
void PresetScreen::setFlags(std::uint8_t value) {
    backlight = value & 0x80;
    f5 = value & 0x20;
    f4 = value & 0x10;
    f3 = value & 0x08;
    f2 = value & 0x04;
    f1 = value & 0x02;
    nav = value & 0x01;
}

std::string PresetScreens::requestLine() const { return "get " + presetKeyword(bank_); }

void PresetScreens::disableClicked(int index) {
    PresetScreen& clicked = screen(index);
    if (clicked.disable) clicked.fullTime = false;
}

void PresetScreens::fullTimeClicked(int index) {
    PresetScreen& clicked = screen(index);
    if (clicked.fullTime) clicked.disable = false;
}

// Overwrites the stored times, so what was typed there is gone afterwards.
void PresetScreens::prepareDownload() {
    for (PresetScreen& each : screens_) {
        if (each.disable) each.minutes = each.seconds = "00";
    }
    for (PresetScreen& each : screens_) {
        if (each.fullTime) each.minutes = each.seconds = "-1";
    }
}

// Stops at the first refused value, going screen by screen. Times are not looked at here;
// timeField() caps them.
std::optional<PresetRangeError> PresetScreens::checkRanges() const {
    for (int index = 0; index < kScreens; ++index) {
        const PresetScreen& each = screens_[index];
        if (each.nextScreen < 0 || each.nextScreen > kMaximumNextScreen) {
            return PresetRangeError{index, PresetRangeError::Field::NextScreen, 0, kMaximumNextScreen};
        }
        if (each.repeat < 0 || each.repeat > kMaximumRepeat) {
            return PresetRangeError{index, PresetRangeError::Field::Repeat, 0, kMaximumRepeat};
        }
    }
    return std::nullopt;
}

// The length adds up as 9 for the head, 5 * 56 for the records and 4 separators between them, 293
// in all.
std::string PresetScreens::setLine() const {
    std::string line = "set " + presetKeyword(bank_) + " ";
    for (int index = 0; index < kScreens; ++index) {
        const PresetScreen& each = screens_[index];
        if (index > 0) line += '|';
        line += timeField(each.minutes) + '|' + timeField(each.seconds) + '|' + byteField(each.nextScreen) + '|' +
                byteField(each.repeat) + '|' + byteField(each.flags()) + '|' + fixedLine(each.line1) + '|' +
                fixedLine(each.line2);
    }
    return line;
}

int PresetScreens::applyReply(std::string_view reply) {
    int filled = 0;
    for (int index = 0; index < kScreens; ++index) {
        // Record 1 starts at 9 + 57 = 66 and needs 122 characters. The last record ends at 237 +
        // 56 = 293, so the reply's closing separator may be absent.
        std::size_t start = kHeadLength + kRecordLength * index;
        if (reply.size() < start + kRecordData) break;
        readRecord(reply.substr(start, kRecordData), screens_[index]);
        ++filled;
    }
    return filled;
}

}  // namespace zel
