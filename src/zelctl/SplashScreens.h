#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::ctl {

// One splash screen as the protocol's screen text carries it.
struct SplashScreen {
    int minutes = 0;   // -1 (with seconds -1): shown without a time limit
    int seconds = 0;
    int next = 0;      // the screen that follows
    int repeat = 0;
    int leds = 0;      // the LED byte, the backlight in bit 7
    std::string line1 = std::string(20, ' ');  // display codes, 20 each
    std::string line2 = std::string(20, ' ');
};

inline constexpr std::size_t kScreensPerBank = 5;
using SplashBank = std::array<SplashScreen, kScreensPerBank>;

// The screen text of a "get inte|exte" answer (after "get inte "), read by
// position as the server wrote it; missing characters read as zeros and blanks.
SplashBank bankFromScreenText(std::string_view text);
// The screen text for "set inte|exte". Codes that would end the protocol line
// (0, 10 and 13, three user characters) become the codes that show the same
// user characters (8, 2 and 5).
std::string screenTextFromBank(const SplashBank& bank);

// {"eeprom":"inte","screens":[{"minutes":5,"seconds":30,"next":2,"repeat":0,
// "leds":3,"line1":"...","line2":"..."}, ...]} with the lines as UTF-8 (\xNN
// for a code no character stands for).
std::string bankJson(const SplashBank& bank, bool external);
// The same for people: one line per screen.
std::string bankTable(const SplashBank& bank, bool external);

struct BankReading {
    std::optional<SplashBank> bank;
    std::string error;                // what is wrong with the JSON, naming the screen and field
    std::vector<char32_t> unmapped;   // characters of the lines shown as "?"
    std::vector<std::string> cut;     // the lines that were longer than 20 cells
};
BankReading bankFromJson(std::string_view json);

}  // namespace zel::ctl
