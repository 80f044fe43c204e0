#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zel::test {

// A loopback port nobody listens on right now (0 when none could be had).
std::uint16_t freeLoopbackPort();

// A TCP socket listening on a free loopback port, named in `port`; -1 when
// none could be had. The caller closes it.
int listenOnLoopback(int backlog, std::uint16_t& port);

// The voluntary and involuntary context switches of all threads of `pid` so
// far: each time one of its threads wakes up counts at least one.
long contextSwitches(pid_t pid);

}  // namespace zel::test
