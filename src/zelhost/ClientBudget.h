#pragma once

#include <cstdint>
#include <string>

#include "zelhost/HostOptions.h"

namespace zel {

// What a client of the line server costs in open descriptors: its socket. A
// TCP client and a browser of the web panel alike; both are served by the
// event loop, which needs nothing more of them.
inline constexpr int kDescriptorsPerClient = 1;
// Kept for everything else: the standard streams, the module and its port's
// events, the listening sockets, the signal pipe, the display connection, the
// web panel's own, and connections that are being accepted or refused.
inline constexpr int kReservedDescriptors = 64;

// How many clients the server may take under a descriptor limit.
struct ClientBudget {
    int maxClients = 0;
    std::string lowered;  // when the default was lowered to fit: the line to log
    std::string error;    // when the asked number does not fit: why, for the user
};

// An explicit --max-clients that the limit cannot hold is an error; the
// default is lowered to what fits, with a line that says so.
ClientBudget fitClientsToDescriptors(const HostOptions& options, std::uint64_t descriptorLimit);

}  // namespace zel
