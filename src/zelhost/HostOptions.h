#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel {

enum class SimulatedMode { None, Keyboard, Flasher };

struct HostOptions {
    std::uint16_t port = 10000;
    std::string listenAddress = "127.0.0.1";
    bool noTray = false;
    SimulatedMode simulate = SimulatedMode::None;
    int debugLevel = 0;
    int maxClients = 256;
    bool maxClientsGiven = false;  // set by --max-clients; the default may be lowered to fit the descriptors
    // Accepted for old command lines: zelhost always serves and waits for the module.
    bool waitForModule = false;
    // Every line a client sends is also written to standard output.
    bool echoLines = true;
    std::string device;  // --device: one module among several (a hidraw node or its name)
    bool showHelp = false;
    bool showVersion = false;
    // The web panel: off unless --http gives a port.
    std::optional<std::uint16_t> httpPort;
    std::string httpAddress = "127.0.0.1";
    std::vector<std::string> httpHosts;
};

struct HostOptionsResult {
    std::optional<HostOptions> options;  // empty on a usage error
    std::string error;                   // why, for the user
};

HostOptionsResult parseHostOptions(const std::vector<std::string>& arguments);
std::string hostUsage();
std::string hostVersion();

}  // namespace zel
