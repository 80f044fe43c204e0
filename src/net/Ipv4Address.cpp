/*
 * Turns host text into an IPv4 address and back, keeping network byte order both ways, so no step
 * swaps bytes. The lookup's first IPv4 entry wins; dotted parsing is the fallback, and an empty
 * host or failure of both gives no value.
 */
#include "net/Ipv4Address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zel {

std::optional<Ipv4Address> resolveIpv4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        std::optional<Ipv4Address> result;
        for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
                const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                result = Ipv4Address{address->sin_addr.s_addr};
                break;
            }
        }
        ::freeaddrinfo(found);
        if (result) return result;
    }
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) return Ipv4Address{dotted.s_addr};
    return std::nullopt;
}

std::string toDottedText(Ipv4Address address) {
    in_addr raw{};
    raw.s_addr = address.networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &raw, text, sizeof text) == nullptr) return {};
    return text;
}

}  // namespace zel
