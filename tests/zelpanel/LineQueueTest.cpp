/*
 * Checks that a queue filled by one thread and drained by another hands over each line once and in
 * order, and that its callback runs once per appended line. The second test drains again from
 * inside a handler, on a single thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/Conditions.h"
#include "zelpanel/LineQueue.h"

namespace zel {
namespace {

TEST(LineQueueTest, OneWakeUpPerLineAndEveryLineOnceInOrder) {
    std::atomic<int> wakeUps{0};
    LineQueue queue([&wakeUps] { ++wakeUps; });
    constexpr int kLines = 2000;
    std::thread reader([&queue] {
        for (int n = 0; n < kLines; ++n) queue.enqueueLine("line " + std::to_string(n));
    });
    std::vector<std::string> handled;
    // Drains interleave with the appends; a drain may find the queue empty.
    bool allHandled = test::waitUntil([&] {
        queue.drain([&handled](const std::string& line) { handled.push_back(line); });
        return handled.size() >= static_cast<std::size_t>(kLines);
    });
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread terminates the program. It also makes the wake-up count final.
    reader.join();
    ASSERT_TRUE(allHandled) << handled.size() << " of " << kLines << " lines handled";
    EXPECT_EQ(wakeUps.load(), kLines);
    for (int n = 0; n < kLines; ++n) ASSERT_EQ(handled[n], "line " + std::to_string(n));
    EXPECT_TRUE(queue.empty());
}

TEST(LineQueueTest, ANestedDrainHandlesTheRestOnce) {
    LineQueue queue;
    for (const char* line : {"a", "b", "c"}) queue.enqueueLine(line);
    std::vector<std::string> handled;
    // Captured by reference so that the handler can pass itself to the inner drain, which takes
    // "b" and "c" and leaves nothing for the outer one.
    LineQueue::Handler handle = [&](const std::string& line) {
        handled.push_back(line);
        // As a message box's event loop would on a further wake-up.
        if (line == "a") queue.drain(handle);
    };
    queue.drain(handle);
    EXPECT_EQ(handled, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace zel
