#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lcd/LcdScreen.h"

namespace zel {

class FontGlyph;

// The values the panel's controls show; the window copies them in and out.
struct PanelValues {
    // The row boxes' text as typed and read: UTF-8, with the protocol's
    // escapes kept as they are ("\\3" for user character 3).
    std::string line1;
    std::string line2;
    bool backlight = false;
    int contrastPosition = 64;  // slider position; the module gets 64 minus it
    std::array<bool, 8> leds{};  // bit 0 Nav, 1..5 F1..F5, 6 and 7 unnamed
    int fontNumber = 0;
    bool cursorBlink = false;
    bool cursorOn = false;
    bool displayOn = true;
};

// The relay as the panel last heard of it: a "set relay" duration's low
// 16 bits, where 0 is off and 0xFFFF (the -1 of "ON") on for good.
struct RelayState {
    enum class Mode { Off, On, Timed };
    Mode mode = Mode::Off;
    long milliseconds = 0;  // how long a timed switch keeps it on

    static RelayState fromDuration(long duration);
};

// The module as the server announced it, which the picture shows. Unlike the
// values it never holds what the user typed but did not send.
struct ModulePicture {
    LcdScreen lcd;
    std::uint8_t leds = 0;
    RelayState relay;
    bool away = false;  // between "notify module away" and "notify module back"
    // Between "notify mode flasher" and "notify mode keyboard"; a server that
    // never says the mode leaves it false.
    bool flasher = false;
};

// What handling one received line asks the window to do.
enum class LineEffect {
    Ignored,
    Refresh,              // the values changed: write them to the controls
    KeyListChanged,
    IrListChanged,
    ConnectionDropped,    // message, cancel the preset editors, end the program
    FlasherMode,          // message, end the program
    InternalPresetReply,  // pass the whole line to the open internal-bank editor
    ExternalPresetReply,
    RelayChanged,          // (re)start or stop the relay's lamp timer, then refresh
    AvailabilityChanged,   // the module went away or came back, or changed its mode
};

// The control panel without its widgets: the values, the incoming-event lists,
// the lines each action sends and the handling of every line the server sends.
class PanelState {
public:
    static constexpr int kContrastMax = 64;
    static constexpr std::size_t kListLimit = 7;
    static constexpr std::size_t kSentTextLimit = 40;
    // A module reports at most 255 infrared codes at once (one count byte).
    static constexpr long kIrCodeLimit = 255;

    static constexpr const char* kTitle = "zelpanel";
    static constexpr const char* kVersionText = "zelpanel Version 1.0.0.5";
    static constexpr const char* kCouldNotConnect = "Could not connect to ";
    static constexpr const char* kConnectionDropped = "Connection dropped by server\n";
    static constexpr const char* kFlasherMode = "Device in flashing mode - normal actions not permitted\n";
    static constexpr const char* kSocketsFailed = "Windows sockets initialization failed.";
    static constexpr const char* kModuleAway = "Module away";
    static constexpr const char* kDefaultHost = "localhost";
    static constexpr int kDefaultPort = 10000;

    PanelValues values;
    ModulePicture picture;

    LineEffect handleLine(std::string_view line);
    // The panel's own "set font" and "set relay" lines, which a server need
    // not announce back: the picture takes them as if it had.
    LineEffect learnFromSentLine(std::string_view line);
    // The time of a timed relay switch has run out.
    void relayTimeElapsed();

    // What the banner over the controls says of the module; empty when it is
    // there in keyboard mode. Flasher mode outranks away, as on the web page.
    std::string bannerText() const;
    // Whether the controls may send: not while the module is away. In flasher
    // mode they stay, and the server's "err flasher" to the first command ends
    // the panel with its message.
    bool controlsEnabled() const { return !picture.away; }
    // The picture to draw: in flasher mode the module runs its boot loader,
    // and its display and lamps are dark whatever they showed before.
    ModulePicture shownPicture() const;

    const std::deque<std::string>& keyEntries() const { return keys_; }
    const std::deque<std::string>& irEntries() const { return irCodes_; }

    // Lines of the user actions, built from the current values.
    std::string textLine(int row) const;  // row 0: line-1 text, otherwise line-2 text
    static std::string clearLine() { return "set clear"; }
    std::string backlightLine() const;
    std::string contrastLine() const;
    std::string ledLine() const;
    std::string lcdLine() const;
    std::string fontLine(const FontGlyph& glyph) const;

    std::uint8_t ledMask() const;
    std::uint8_t lcdBits() const;

    // "host:port" as the title and the connect failure show it.
    static std::string hostAndPort(const std::string& host, int port);

private:
    LineEffect handleSet(std::string_view line, const std::vector<std::string_view>& words);
    LineEffect handleSetting(std::string_view what, std::uint8_t byte);
    LineEffect handleFont(const std::vector<std::string_view>& words);
    LineEffect handleModuleNotice(std::string_view notice);
    LineEffect handleModeNotice(std::string_view mode);
    bool handleText(std::string_view line);
    static void addEntry(std::deque<std::string>& list, std::string entry);

    std::deque<std::string> keys_;
    std::deque<std::string> irCodes_;
};

// The lines of the relay dialog.
struct RelayCommand {
    static constexpr long kMinimumMs = 1;
    // 65535 (0xFFFF) is the module's "on for good", which "ON" sends as -1.
    static constexpr long kMaximumMs = 65534;
    // What the dialog offers first: a second.
    static constexpr long kInitialMs = 1000;
    static std::string on() { return "set relay -1"; }
    static std::string off() { return "set relay 0"; }
    // Empty when the duration lies outside 1 .. 65534 ms.
    static std::optional<std::string> onFor(long milliseconds);
};

}  // namespace zel
