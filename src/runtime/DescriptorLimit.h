#pragma once

#include <cstdint>

namespace zel {

// Raises this process's soft limit on open descriptors to its hard limit: a
// daemon with hundreds of clients needs more than the usual 1,024, and the
// hard limit is what the administrator allows. Returns the soft limit in
// force afterwards; when it cannot be raised, says why (log level 0) and
// returns the limit as it was.
std::uint64_t raiseDescriptorLimit();

}  // namespace zel
