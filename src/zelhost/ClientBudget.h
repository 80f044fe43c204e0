#pragma once

#include <cstdint>
#include <string>

#include "zelhost/HostOptions.h"

namespace zel {

// What the line server's clients cost in open descriptors: a TCP client its
// socket and its writer's wake-up event; a browser of the web panel also its
// TCP socket and the web panel's end of its socket pair.
inline constexpr int kDescriptorsPerLineClient = 2;
inline constexpr int kDescriptorsPerBrowser = 4;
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
