#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::mqtt {

// Where the bridge finds its broker and how it names itself there.
struct MqttSettings {
    std::string host;
    std::uint16_t port = 1883;
    bool tls = false;
    std::string user;
    std::string password;  // never logged, never on a command line
    std::string caFile;    // mqtts: the certificate authority; empty: the system's
    std::string id;        // [a-z0-9_-] only; the topics are PREFIX/ID
    std::string prefix = "zelcor";
    std::string discoveryPrefix = "homeassistant";
    std::string configurationUrl;  // the web panel, when zelhost serves one: Home Assistant links to it

    std::string baseTopic() const { return prefix + "/" + id; }
    // "mqtt://host:port" or "mqtts://host:port", for messages.
    std::string brokerText() const;
};

inline constexpr std::uint16_t kPlainPort = 1883;
inline constexpr std::uint16_t kTlsPort = 8883;

struct BrokerUrl {
    std::string host;
    std::uint16_t port = kPlainPort;
    bool tls = false;
};

struct BrokerUrlResult {
    std::optional<BrokerUrl> url;  // empty when the text is not a broker URL
    std::string error;             // why, for the user
};

// "mqtt://host[:port]" (1883 unless given) or "mqtts://host[:port]" (8883);
// an IPv6 address goes in brackets. Credentials in the URL are refused: they
// would end up in process lists and logs.
BrokerUrlResult parseBrokerUrl(std::string_view text);

// Empty when `id` may name the bridge (1 to 64 of a-z, 0-9, '_' and '-'),
// otherwise why not.
std::string mqttIdProblem(std::string_view id);
// Empty when `prefix` may start topics (no wildcard, no empty level, no
// leading or trailing '/'), otherwise why not; `option` names it.
std::string topicPrefixProblem(std::string_view prefix, std::string_view option);
// The id from a host name: its first label, lowercase, every other character
// outside [a-z0-9_-] as '-'; "zelhost" when nothing is left.
std::string mqttIdFromHostName(std::string_view hostName);
// The id from this machine's name.
std::string defaultMqttId();
// The web panel's address for Home Assistant's link to it: the first of
// `hostNames` (--http-host, its port added when it has none), else the listen
// address with the port; empty when the panel listens on every address and no
// name is given (no address of the machine is known to reach it).
std::string webPanelUrl(std::string_view listenAddress, std::uint16_t port, const std::vector<std::string>& hostNames);

// Empty when the settings can be used as they are, otherwise the first problem.
std::string mqttSettingsProblem(const MqttSettings& settings);

}  // namespace zel::mqtt
