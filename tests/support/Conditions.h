#pragma once

#include <chrono>
#include <functional>

namespace zel::test {

// Checks `condition` every 2 ms until it holds (true) or `limit` has passed (false).
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The number of threads of this process, from /proc/self/task.
int threadCount();

}  // namespace zel::test
