#include "zelhost/HostOptions.h"

#include <charconv>

namespace zel {
namespace {

template <typename Number>
bool readNumber(const std::string& text, Number low, Number high, Number& out) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

// Splits "--name=value" into name and value; "--name" keeps an empty value.
std::pair<std::string, std::optional<std::string>> splitOption(const std::string& argument) {
    auto equals = argument.find('=');
    if (equals == std::string::npos) return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// "[ADDR:]PORT" of --http; false when it is not one.
bool readHttpAddress(const std::string& text, HostOptions& options) {
    std::size_t colon = text.rfind(':');
    std::string address = colon == std::string::npos ? options.httpAddress : text.substr(0, colon);
    std::uint16_t port = 0;
    if (address.empty() || !readNumber<std::uint16_t>(text.substr(colon + 1), 0, 65535, port)) return false;
    options.httpAddress = address;
    options.httpPort = port;
    return true;
}

}  // namespace

HostOptionsResult parseHostOptions(const std::vector<std::string>& arguments) {
    HostOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        auto [name, inlineValue] = splitOption(arguments[i]);
        auto takeValue = [&, name = name, inlineValue = inlineValue]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < arguments.size()) return arguments[++i];
            return std::nullopt;
        };
        auto fail = [&](const std::string& why) { return HostOptionsResult{std::nullopt, why}; };

        if (name == "--help" || name == "-h") {
            options.showHelp = true;
        } else if (name == "--version") {
            options.showVersion = true;
        } else if (name == "--no-tray") {
            options.noTray = true;
        } else if (name == "--wait") {
            options.waitForModule = true;
        } else if (name == "--simulate") {
            std::string mode = inlineValue.value_or("keyboard");
            if (mode == "keyboard") {
                options.simulate = SimulatedMode::Keyboard;
            } else if (mode == "flasher") {
                options.simulate = SimulatedMode::Flasher;
            } else {
                return fail("--simulate takes keyboard or flasher, not '" + mode + "'");
            }
        } else if (name == "--port") {
            auto value = takeValue();
            if (!value || !readNumber<std::uint16_t>(*value, 0, 65535, options.port))
                return fail("--port needs a TCP port from 0 to 65535");
        } else if (name == "--listen") {
            auto value = takeValue();
            if (!value || value->empty()) return fail("--listen needs an IPv4 address, e.g. 0.0.0.0");
            options.listenAddress = *value;
        } else if (name == "--http") {
            auto value = takeValue();
            if (!value || !readHttpAddress(*value, options))
                return fail("--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080");
        } else if (name == "--http-host") {
            auto value = takeValue();
            if (!value || value->empty()) return fail("--http-host needs a host name, e.g. panel.local");
            options.httpHosts.push_back(*value);
        } else if (name == "--debug") {
            auto value = takeValue();
            if (!value || !readNumber(*value, 0, 5, options.debugLevel))
                return fail("--debug needs a level from 0 to 5");
        } else if (name == "--device") {
            auto value = takeValue();
            if (!value || value->empty()) return fail("--device needs a hidraw node such as /dev/hidraw3, or hidraw3");
            options.device = *value;
        } else if (name == "--max-clients") {
            auto value = takeValue();
            if (!value || !readNumber(*value, 1, 100000, options.maxClients))
                return fail("--max-clients needs a number from 1 to 100000");
            options.maxClientsGiven = true;
        } else if (name == "--echo-lines") {
            auto value = takeValue();
            if (!value || (*value != "on" && *value != "off")) return fail("--echo-lines takes on or off");
            options.echoLines = *value == "on";
        } else {
            return fail("unknown option '" + arguments[i] + "'");
        }
    }
    return {options, {}};
}

std::string hostUsage() {
    return "Usage: zelhost [OPTION]...\n"
           "Serves the line protocol over TCP for the ZELCOR display module, and writes\n"
           "the module's start-up screen when it finds it. Without a module it serves all\n"
           "the same and takes the module when it is plugged in. On a desktop with a system\n"
           "tray it shows an icon whose menu ends it; otherwise it runs as a plain service\n"
           "until SIGINT or SIGTERM.\n"
           "\n"
           "Options:\n"
           "  --port N              TCP port to serve on (default 10000; 0 picks a free one,\n"
           "                        which the line \"Server socket started: N\" names)\n"
           "  --listen ADDR         address to listen on (default 127.0.0.1; 0.0.0.0 opens\n"
           "                        it to the network: the protocol has no log-in)\n"
           "  --http [ADDR:]PORT    serve the web panel on PORT (ADDR defaults to 127.0.0.1;\n"
           "                        0 picks a free port, named by \"Web panel started: ...\")\n"
           "  --http-host NAME      a further host name the web panel answers to (repeatable)\n"
           "  --no-tray             run without a tray icon, even on a desktop\n"
           "  --simulate[=MODE]     serve a built-in virtual module (keyboard or flasher mode)\n"
           "  --wait                accepted for older command lines; zelhost always serves\n"
           "                        at once and waits for the module\n"
           "  --device PATH         the module at this hidraw node (/dev/hidraw3, a udev link\n"
           "                        to it, or its name hidraw3) when several are plugged in\n"
           "  --max-clients N       refuse connections beyond N clients (default 256, lowered\n"
           "                        when the descriptor limit cannot hold them; a larger N\n"
           "                        than the limit holds is a usage error)\n"
           "  --echo-lines on|off   write every line a client sends to standard output\n"
           "                        (default on; the service turns it off)\n"
           "  --debug N             debug log level 0 to 5 (default 0)\n"
           "  -h, --help            show this help and exit\n"
           "  --version             show the version and exit\n"
           "\n"
           "Exit status: 0 after SIGINT, SIGTERM or the menu's Exit; 1 when it cannot serve\n"
           "(the line server or the web panel cannot listen, the virtual module cannot\n"
           "start, no descriptors are left for clients); 2 on a usage error.\n"
           "\n"
           "Environment:\n"
           "  ZELCOR_HID_ROOT       where to look for the module instead of / (a virtual module)\n"
           "  ZELHOST_TRAY_REPORT   when set, the tray icon reports its tooltip and menu items\n"
           "                        on standard output once shown, and each opening of its menu\n";
}

std::string hostVersion() { return "zelhost 1.0.0\n"; }

}  // namespace zel
