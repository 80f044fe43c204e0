#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::ctl {

// The exit statuses of zelctl, which scripts test.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,       // the server answered with an error, or nothing confirmed in time
    kExitUsage = 2,        // found before connecting
    kExitUnreachable = 3,  // no server at the address, or it closed before its greeting
    kExitModuleAway = 4,   // the module is away (or in flasher mode)
};

inline constexpr std::uint16_t kDefaultPort = 10000;
inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

enum class CommandKind { Text, Clear, Led, Leds, Backlight, Contrast, Lcd, Relay, Font, State, Watch, SplashGet, SplashSet, Send };

// A whole command line, read and checked; the values are the protocol's.
struct CtlRequest {
    std::string host = "localhost";
    std::uint16_t port = kDefaultPort;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    bool timeoutGiven = false;  // --timeout: a watch then also ends when no event comes in time
    bool json = false;
    CommandKind kind = CommandKind::State;

    int row = 0;                    // text: 0 or 1
    std::optional<int> column;      // text --at: 0 to 19
    bool raw = false;               // text --raw
    std::string text;               // text: the words after ROW, joined by blanks
    std::uint8_t ledMask = 0;       // led: the bit of the LED; leds: the whole mask
    bool on = false;                // led, backlight
    int value = 0;                  // contrast; relay: -1 on, 0 off, else milliseconds; font: the number
    // lcd: which switches change (bit 2 display, bit 1 cursor, bit 0 blink) and to what.
    std::uint8_t lcdChanged = 0;
    std::uint8_t lcdValues = 0;
    std::vector<std::uint8_t> fontRows;  // font: eight rows of five dots
    std::optional<std::size_t> count;    // watch --count
    bool external = false;               // splash: exte instead of inte
    std::string file;                    // splash set: FILE, or "-" for standard input
    std::vector<std::string> lines;      // send
};

struct ParsedRequest {
    std::optional<CtlRequest> request;  // nothing for --help, --version or an error
    std::string error;                  // a usage error, naming what is wrong
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program name. `zelhostVariable` is the
// ZELHOST environment variable (HOST or HOST:PORT) when it is set; the
// command line's --host and --port win over it.
ParsedRequest parseRequest(const std::vector<std::string>& arguments, const std::optional<std::string>& zelhostVariable);

std::string usageText();

}  // namespace zel::ctl
