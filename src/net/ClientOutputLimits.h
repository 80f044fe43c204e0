#pragma once

#include <chrono>
#include <cstddef>

namespace zel {

// How much a client that stops reading may hold back before it is dropped.
struct ClientOutputLimits {
    // Output waiting for the client beyond what its transport has taken.
    std::size_t maxPendingBytes = std::size_t{1} << 20;
    // Time for which waiting output may go without the client taking a byte.
    std::chrono::milliseconds stallLimit{5000};
};

}  // namespace zel
