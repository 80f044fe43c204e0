/*
 * Reads the command line into PanelOptions and decides how the first connection is made. parse
 * walks the arguments once and returns at the first mistake with error set; options read before it
 * stay filled in, so a caller must look at error before using the rest. When an option is
 * repeated, the last value wins. reachServerAtStart depends only on whether a host or port was
 * given.
 */
#include "zelpanel/PanelOptions.h"

#include <charconv>

namespace zel {
namespace {

std::optional<int> readPort(const std::string& text) {
    int value = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // status covers missing digits and overflow; the end check rejects trailing characters, so
    // "80x" fails although 80 was read.
    if (status != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
    return value;
}

}  // namespace

PanelOptions PanelOptions::parse(const std::vector<std::string>& arguments) {
    PanelOptions options;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on after this, so a later bad argument can still set error beside help.
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--host" || argument == "--port") {
            if (at + 1 >= arguments.size()) {
                options.error = argument + " needs a value";
                return options;
            }
            // The next argument is taken whatever it looks like, and the increment keeps the loop
            // from reading it as an option.
            const std::string& value = arguments[++at];
            if (argument == "--host") {
                options.host = value;
            } else if (auto port = readPort(value)) {
                options.port = port;
            } else {
                options.error = "--port needs a TCP port from 1 to 65535, not '" + value + "'";
                return options;
            }
        } else {
            options.error = "unknown option: " + argument;
            return options;
        }
    }
    return options;
}

bool reachServerAtStart(const PanelOptions& options, const std::function<bool()>& connect,
                        const std::function<bool()>& askAndConnect) {
    // The short circuit keeps connect from being called when neither option was given.
    if (options.connectsAtOnce() && connect()) return true;
    return askAndConnect();
}

std::string PanelOptions::usage() {
    return "Usage: zelpanel [--host HOST] [--port PORT]\n"
           "Control panel for a ZELCOR display served by zelhost or zelburn.\n"
           "Without options it asks for the server in the connect dialog. With --host\n"
           "or --port it connects at once, and shows the dialog only when that fails.\n"
           "\n"
           "  --host HOST   host name or dotted address of the server (default: the last\n"
           "                server that connected, else localhost)\n"
           "  --port PORT   TCP port of the server (default: the last server's port, else 10000)\n"
           "  -h, --help    show this text and exit\n"
           "  --version     show the version and exit\n";
}

}  // namespace zel
