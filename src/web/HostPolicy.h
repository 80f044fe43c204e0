#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::web {

// An IPv6 literal in brackets ("::1" becomes "[::1]"), as URLs and Host
// headers write it, so that a port can follow; any other name as it is.
std::string bracketedAddress(std::string_view address);

// Which Host and Origin headers the web panel answers. A page of another site
// can point a name of its own at 127.0.0.1 (DNS rebinding), but its requests
// then carry that name: only the names below reach the panel.
class HostPolicy {
public:
    // `extraNames`: names given with --http-host, with or without ":PORT";
    // without a port they are taken with the panel's port. IPv6 literals may
    // come bare or bracketed; a Host header always carries them bracketed.
    HostPolicy(std::string listenAddress, std::uint16_t port, std::vector<std::string> extraNames = {});

    // The listen address, localhost, 127.0.0.1 or [::1] with the port, or one
    // of the extra names (letter case does not matter).
    bool hostAllowed(std::string_view host) const;
    // The Origin of a WebSocket upgrade that has one: the panel's own origin,
    // "http://" and the request's allowed Host. (An upgrade without an Origin
    // comes from a program, not from a page in a browser.)
    bool originAllowed(std::string_view origin, std::string_view host) const;

    std::uint16_t port() const { return port_; }

private:
    std::vector<std::string> allowed_;  // lower case, each with its port
    std::uint16_t port_;
};

}  // namespace zel::web
