#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Which EEPROM a splash editor works on: screens 1-5 inside the module,
// screens 6-10 in its external EEPROM.
enum class PresetBank { Internal, External };

std::string presetKeyword(PresetBank bank);  // "inte" or "exte"
std::string presetTitle(PresetBank bank);    // "Splash screens (1-5)" or "(6-10)"
std::string screenCaption(PresetBank bank, int index);  // "Screen 1" .. "Screen 10"

// The values of one splash screen as its controls hold them.
struct PresetScreen {
    std::string minutes = "00";
    std::string seconds = "00";
    // The lines as typed and read (UTF-8); they travel as the display's codes.
    std::string line1;
    std::string line2;
    bool disable = false;
    bool fullTime = false;
    bool backlight = false;
    bool f1 = false;
    bool f2 = false;
    bool f3 = false;
    bool f4 = false;
    bool f5 = false;
    bool nav = false;
    long nextScreen = 0;
    long repeat = 0;

    // Bit 7 backlight, bit 6 always 0, bits 5..1 F5..F1, bit 0 Nav.
    std::uint8_t flags() const;
    void setFlags(std::uint8_t flags);
    // The same LEDs as a "set led" mask: F1 to F5 at bits 1 to 5, Nav at bit 0.
    std::uint8_t ledMask() const { return static_cast<std::uint8_t>(flags() & 0x3F); }
    bool timeEditable() const { return !disable && !fullTime; }
};

// A value that the range check at "Download to HID" refused.
struct PresetRangeError {
    int screen;  // 0 .. 4
    enum class Field { NextScreen, Repeat } field;
    long minimum;
    long maximum;
};

// The five screens of one bank, the set line built from them and the reading
// of the server's reply.
class PresetScreens {
public:
    static constexpr int kScreens = 5;
    static constexpr int kLineLength = 20;
    static constexpr std::size_t kHeadLength = 9;     // "get inte " / "set inte "
    static constexpr std::size_t kRecordLength = 57;  // with its closing separator
    static constexpr std::size_t kRecordData = 56;    // what a record needs to be read
    static constexpr std::size_t kReplyLength = kHeadLength + kScreens * kRecordLength;  // 294
    static constexpr long kMaximumNextScreen = 10;
    static constexpr long kMaximumRepeat = 255;
    static constexpr long kMaximumTimePart = 59;

    explicit PresetScreens(PresetBank bank) : bank_(bank) {}

    PresetBank bank() const { return bank_; }
    PresetScreen& screen(int index) { return screens_.at(index); }
    const PresetScreen& screen(int index) const { return screens_.at(index); }

    std::string requestLine() const;  // "get inte" or "get exte"

    // After a click on "Disable" or "Full time" of screen `index`, with the new
    // check state already collected: the two never stay set together.
    void disableClicked(int index);
    void fullTimeClicked(int index);

    // Before the range check of "Download to HID": a disabled screen is sent
    // with the time 00:00, a full-time one with -1:-1.
    void prepareDownload();
    std::optional<PresetRangeError> checkRanges() const;

    // "set inte " and 35 fields separated by "|"; 293 characters when every
    // time part has two characters.
    std::string setLine() const;

    // Reads a "get inte"/"get exte" reply at fixed positions and returns how
    // many screens it filled: only records whose characters are all there are
    // read, the others keep their values.
    int applyReply(std::string_view reply);

private:
    PresetBank bank_;
    std::array<PresetScreen, kScreens> screens_;
};

}  // namespace zel
