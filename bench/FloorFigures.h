#pragma once

// What this machine's kernel allows at best, measured beside zelhost's own
// figures so that they can be read against it: the same work with nothing of
// zelhost in it.

#include <cstddef>

namespace zel::bench {

// 3h. One thread wakes another that sleeps on a condition variable: the cost
// of one hand-off between threads, as a command pays it on its way from the
// loop to the command thread.
void handOffFloorFigure(int samples);

// 4f. A process that does nothing but send one line to each of `total`
// loopback TCP sockets when told, read by the same reader as figure 4.
void fanOutFloorFigure(std::size_t total, int rounds);

}  // namespace zel::bench
