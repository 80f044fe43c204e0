#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/MqttSettings.h"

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
    // --config: the configuration file named on the command line.
    std::optional<std::string> configFile;
    // --config-origin: the file that configFile is a copy of (a systemd
    // credential), whose mode says whether it may hold mqtt-password.
    std::optional<std::string> configOrigin;
    // The MQTT bridge: off while mqtt.host is empty. An empty id stands for the host name's.
    mqtt::MqttSettings mqtt;
    bool mqttForget = false;  // --mqtt-forget: empty the discovery topics and exit
};

struct HostOptionsResult {
    std::optional<HostOptions> options;  // empty on a usage error
    std::string error;                   // why, for the user
};

// The command line's options over `start` (the defaults, or what a
// configuration file gave).
HostOptionsResult parseHostOptions(const std::vector<std::string>& arguments, HostOptions start = {});

// One `name = value` entry of a configuration file over `options`: empty
// when taken, otherwise why not (naming the key without dashes). Flags take
// yes/no, true/false, on/off or 1/0.
std::string applyConfigEntry(HostOptions& options, const std::string& name, const std::string& value);

// Checks what single options cannot: the MQTT settings as a whole (the id
// defaults to the host name's) and that --mqtt-forget has a broker. Empty
// when all is well, otherwise why not.
std::string checkHostOptions(HostOptions& options);

std::string hostUsage();
std::string hostVersion();

}  // namespace zel
