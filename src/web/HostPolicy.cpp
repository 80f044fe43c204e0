/*
 * Decides by exact text comparison which Host and Origin values are accepted. The constructor
 * expands the configured names once into a list of lower-case "name:port" strings, and each check
 * lowers its input the same way and looks for an equal entry. Names therefore have to be
 * normalised identically on both sides.
 */
#include "web/HostPolicy.h"

#include <algorithm>
#include <cctype>

namespace zel::web {
namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// True when `name` already ends in ":digits" (an IPv6 literal is bracketed).
bool hasPort(std::string_view name) {
    std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == name.size()) return false;
    // A last colon inside the brackets belongs to the address: "[::1]" has no port, "[::1]:8080"
    // has one.
    if (name.find(']') != std::string_view::npos && name.rfind(']') > colon) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(colon) + 1, name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::string bracketedAddress(std::string_view address) {
    // Only an IPv6 literal holds two colons; a name with one has its port.
    bool bareIpv6 = address.find(':') != address.rfind(':') && address.find('[') == std::string_view::npos;
    return bareIpv6 ? "[" + std::string(address) + "]" : std::string(address);
}

HostPolicy::HostPolicy(std::string listenAddress, std::uint16_t port, std::vector<std::string> extraNames)
    : port_(port) {
    std::vector<std::string> names = {std::move(listenAddress), "localhost", "127.0.0.1", "[::1]"};
    names.insert(names.end(), extraNames.begin(), extraNames.end());
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string& name : names) {
        // An empty name would otherwise add a bare ":8080" to the list.
        if (name.empty()) continue;
        std::string lower = lowerCase(bracketedAddress(name));
        if (hasPort(lower)) {
            allowed_.push_back(lower);
            continue;
        }
        allowed_.push_back(lower + suffix);
        // A browser leaves out the port it would use anyway.
        if (port == 80) allowed_.push_back(lower);
    }
}

bool HostPolicy::hostAllowed(std::string_view host) const {
    std::string lower = lowerCase(host);
    return std::find(allowed_.begin(), allowed_.end(), lower) != allowed_.end();
}

bool HostPolicy::originAllowed(std::string_view origin, std::string_view host) const {
    return hostAllowed(host) && lowerCase(origin) == "http://" + lowerCase(host);
}

}  // namespace zel::web
