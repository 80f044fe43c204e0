#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// The command line of zelpanel: everything is optional. With --host or --port
// the panel connects at once; without them it asks with the connect dialog.
struct PanelOptions {
    std::optional<std::string> host;
    std::optional<int> port;
    bool help = false;
    bool version = false;
    std::string error;  // not empty when the command line could not be read

    static PanelOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();

    bool connectsAtOnce() const { return host || port; }
};

// The panel's way to its server at start. `connect` tries the starting server
// and shows its own failure message; `askAndConnect` shows the connect dialog
// prefilled with that server and connects to what the user accepts. Without
// --host and --port the dialog comes first; with them the dialog comes only
// after a failed connect, so the user can correct the address. False when no
// connection was made: the program then ends.
bool reachServerAtStart(const PanelOptions& options, const std::function<bool()>& connect,
                        const std::function<bool()>& askAndConnect);

}  // namespace zel
