#pragma once

#include <cstdint>

namespace zel::bench {

// Figure 1 at one answer latency: `zelburn write` of a 24 KiB HEX file against
// a virtual module hosted here, then the one-thread replay of the very requests
// zelburn sent, on the same module. Prints zelburn's row and the floor's row,
// with `floorTarget` (the ratio to the floor zelburn should stay within) beside it.
void flashFigure(std::uint32_t latencyUs, double floorTarget);

}  // namespace zel::bench
