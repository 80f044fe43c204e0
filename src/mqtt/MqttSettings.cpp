/*
 * Turns broker URLs, ids, topic prefixes and host names into checked settings and printable
 * addresses. parseBrokerUrl picks the scheme and its default port, then hands the remainder to
 * readAuthority, which fills in the host and any given port. The checks return an empty string for
 * a good value and a message otherwise; mqttSettingsProblem runs them in turn and stops at the
 * first message.
 */
#include "mqtt/MqttSettings.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace zel::mqtt {
namespace {

// Also caps the id built from a host name, so that id never fails the length check.
constexpr std::size_t kLongestId = 64;

bool idCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

BrokerUrlResult refuse(std::string why) { return {std::nullopt, std::move(why)}; }

// "host", "host:port", "[v6]" or "[v6]:port" after the scheme.
BrokerUrlResult readAuthority(std::string_view rest, BrokerUrl url) {
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return refuse("the broker URL has a '[' without its ']'");
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return refuse("the broker URL has text after the ']'");
        if (!after.empty()) port = after.substr(1);
        // An empty port has to be caught here, since further down it means that none was given and
        // the scheme's default stays.
        if (after == ":") return refuse("the broker URL has an empty port");
    } else if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        // An IPv6 address without brackets is cut at its first ':', so fe80::1 gives the host fe80
        // and the port ":1", which the number check refuses.
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) return refuse("the broker URL has an empty port");
    }
    if (host.empty()) return refuse("the broker URL has no host");
    bool oddCharacter = std::any_of(host.begin(), host.end(), [](char c) {
        // The cast keeps bytes above 0x7F from comparing as negative, so they pass while control
        // characters and spaces do not.
        return static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#';
    });
    if (oddCharacter) return refuse("the broker URL's host has characters a host name cannot have");
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first non-digit, so 80x yields 80 with end short of the text;
        // 65536 parses whole and only the range test refuses it.
        if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
            return refuse("the broker URL's port must be a number from 1 to 65535");
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    url.host = std::string(host);
    return {url, {}};
}

}  // namespace

std::string MqttSettings::brokerText() const {
    std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return (tls ? "mqtts://" : "mqtt://") + shownHost + ":" + std::to_string(port);
}

BrokerUrlResult parseBrokerUrl(std::string_view text) {
    BrokerUrl url;
    std::string_view rest;
    if (text.starts_with("mqtt://")) {
        rest = text.substr(7);
    } else if (text.starts_with("mqtts://")) {
        rest = text.substr(8);
        url.tls = true;
        url.port = kTlsPort;
    } else {
        return refuse("the broker URL must start with mqtt:// or mqtts://");
    }
    // One closing slash is dropped before the path check, so host/ is accepted while host// is
    // refused.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    // Runs before the path and port checks, so user:pw@host gets the message about credentials and
    // not one about its port.
    if (rest.find('@') != std::string_view::npos) {
        return refuse("the broker URL may not hold a user or password (use mqtt-user and mqtt-password)");
    }
    if (rest.find('/') != std::string_view::npos) return refuse("the broker URL may not have a path");
    return readAuthority(rest, url);
}

std::string mqttIdProblem(std::string_view id) {
    if (id.empty()) return "the MQTT id is empty";
    if (id.size() > kLongestId) return "the MQTT id is longer than 64 characters";
    if (!std::all_of(id.begin(), id.end(), idCharacter)) {
        return "the MQTT id may hold only a-z, 0-9, '_' and '-'";
    }
    return {};
}

std::string topicPrefixProblem(std::string_view prefix, std::string_view option) {
    std::string name(option);
    if (prefix.empty()) return name + " is empty";
    if (prefix.find_first_of("+#") != std::string_view::npos) return name + " may not hold the wildcards + or #";
    if (prefix.find('\0') != std::string_view::npos) return name + " may not hold a zero byte";
    if (prefix.starts_with('/') || prefix.ends_with('/') || prefix.find("//") != std::string_view::npos) {
        return name + " may not have an empty topic level (a leading, trailing or double '/')";
    }
    return {};
}

// The label is cut to the limit and each of its bytes yields one allowed character, so the result
// always passes mqttIdProblem. "Pi 4.local" gives pi-4; ".lan" has an empty first label and gives
// zelhost.
std::string mqttIdFromHostName(std::string_view hostName) {
    std::string_view label = hostName.substr(0, hostName.find('.'));
    std::string id;
    for (char c : label.substr(0, kLongestId)) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        id += idCharacter(lower) ? lower : '-';
    }
    return id.empty() ? "zelhost" : id;
}

std::string defaultMqttId() {
    // The zeroed buffer, with a length one short of it passed on, leaves a terminating zero even
    // when the name is cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "zelhost";
    return mqttIdFromHostName(name);
}

std::string mqttSettingsProblem(const MqttSettings& settings) {
    if (settings.host.empty()) return "no MQTT broker given";
    if (std::string problem = mqttIdProblem(settings.id); !problem.empty()) return problem;
    if (std::string problem = topicPrefixProblem(settings.prefix, "mqtt-prefix"); !problem.empty()) return problem;
    if (std::string problem = topicPrefixProblem(settings.discoveryPrefix, "mqtt-discovery-prefix");
        !problem.empty()) {
        return problem;
    }
    // A user without a password passes; only the reverse is refused.
    if (!settings.password.empty() && settings.user.empty()) return "mqtt-password needs mqtt-user";
    if (!settings.caFile.empty() && !settings.tls) return "mqtt-ca needs an mqtts:// broker URL";
    return {};
}

std::string webPanelUrl(std::string_view listenAddress, std::uint16_t port, const std::vector<std::string>& hostNames) {
    std::string port_ = ":" + std::to_string(port);
    auto colons = [](std::string_view name) { return std::count(name.begin(), name.end(), ':'); };
    if (!hostNames.empty()) {
        std::string name = hostNames.front();
        bool bracketed = name.starts_with('[');
        // In an unbracketed name one colon sets off a port and more than one mean an IPv6 address:
        // panel:8080 stays as it is, while ::1 with port 80 becomes [::1]:80.
        bool hasPort = bracketed ? name.find("]:") != std::string::npos : colons(name) == 1;
        if (!bracketed && colons(name) > 1) name = "[" + name + "]";
        return "http://" + name + (hasPort ? "" : port_) + "/";
    }
    if (listenAddress == "0.0.0.0" || listenAddress == "::" || listenAddress == "[::]") return {};
    std::string address(listenAddress);
    if (colons(address) > 0 && !address.starts_with('[')) address = "[" + address + "]";
    return "http://" + address + port_ + "/";
}

}  // namespace zel::mqtt
