#pragma once

#include <sys/socket.h>

#include <string>

namespace zel {

// A peer's address as the log names it: dotted IPv4 text, IPv6 text, and an
// IPv4 client of a dual-stack socket as its plain IPv4 text.
std::string peerAddressText(const sockaddr_storage& peer);

// Sends each small line at once instead of waiting to fill a packet.
void setNoDelay(int socket);

}  // namespace zel
