#include "support/Conditions.h"

#include <dirent.h>

#include <thread>

namespace zel::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int threadCount() {
#ifdef ZEL_TEST_SANITIZED
    // The thread sanitizer starts a helper thread of its own with the first
    // thread a program creates; start it before the first count, so that
    // counts before and after a test's threads compare.
    static const bool runtimeStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)runtimeStarted;
#endif
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

}  // namespace zel::test
