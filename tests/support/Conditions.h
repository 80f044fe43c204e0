#pragma once

#include <chrono>
#include <functional>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_TEST_SANITIZED 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZEL_TEST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TEST_THREAD_SANITIZED 1
#endif
#endif

namespace zel::test {

#ifdef ZEL_TEST_THREAD_SANITIZED
// Threads the sanitizer's runtime adds to a program of this build (the thread
// sanitizer's background thread, which has no name of its own).
inline constexpr int kRuntimeThreads = 1;
#else
inline constexpr int kRuntimeThreads = 0;
#endif

#ifdef ZEL_TEST_SANITIZED
// A sanitized build runs several times slower, so the time limits that tests
// put on the programs stretch by this factor. Freed memory stays in the address
// sanitizer's quarantine, so resident sizes say nothing about leaks there.
inline constexpr int kSlowdown = 4;
inline constexpr bool kResidentSizeMeaningful = false;
#else
inline constexpr int kSlowdown = 1;
inline constexpr bool kResidentSizeMeaningful = true;
#endif

// Checks `condition` every 2 ms until it holds (true) or `limit` has passed (false).
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The number of threads of this process, from /proc/self/task.
int threadCount();

}  // namespace zel::test
