#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel {

// An IPv4 address in network byte order.
struct Ipv4Address {
    std::uint32_t networkOrder = 0;
};

// A host name or a dotted IPv4 address: the name is looked up first (its
// first IPv4 address), the dotted form read when the lookup finds nothing.
std::optional<Ipv4Address> resolveIpv4(const std::string& host);

// Dotted text, such as "127.0.0.1".
std::string toDottedText(Ipv4Address address);

}  // namespace zel
