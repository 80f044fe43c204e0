#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelsim/ModuleModel.h"

namespace zel::sim {

struct SimOptions {
    std::string root;
    Mode mode = Mode::Keyboard;
    std::uint32_t latencyUs = 0;
    unsigned slot = 0;
    std::string usbredir;     // the virtual machine's usb-redir socket; empty: the socket face
    bool outEndpoint = true;  // --no-out-endpoint leaves out the interrupt OUT endpoint
    bool showHelp = false;
    bool showVersion = false;
};

struct SimOptionsResult {
    std::optional<SimOptions> options;  // empty on a usage error
    std::string error;                   // why, for the user
};

// --help and --version answer at once, whatever follows them.
SimOptionsResult parseSimOptions(const std::vector<std::string>& arguments);
std::string simUsage();
std::string simVersion();

}  // namespace zel::sim
