#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zel {

// The command line of zelpanel: everything is optional, the connect dialog
// still opens and only starts with the given host and port.
struct PanelOptions {
    std::optional<std::string> host;
    std::optional<int> port;
    bool help = false;
    bool version = false;
    std::string error;  // not empty when the command line could not be read

    static PanelOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();
};

}  // namespace zel
