/*
 * Turns a peer's socket address into log text and switches off the gathering of small writes on a
 * TCP socket.
 */
#include "net/PeerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>

#include "net/Ipv4Address.h"

namespace zel {

std::string peerAddressText(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return toDottedText(Ipv4Address{v4.sin_addr.s_addr});
    }
    if (peer.ss_family != AF_INET6) return "?";
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, v6.sin6_addr.s6_addr + 12, sizeof v4);
        return toDottedText(Ipv4Address{v4});
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return "?";
    return text;
}

void setNoDelay(int socket) {
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace zel
