#include "net/TurnQueue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/Conditions.h"

namespace zel {
namespace {

TEST(TurnQueue, TurnsGoInTheOrderTheyWereAskedFor) {
    TurnQueue queue;
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> askers;
    {
        std::optional<TurnQueue::Turn> held(std::in_place, queue);
        // Asked for from the last to the first, so that no accident of thread
        // start-up order can produce the expected result.
        for (int index = 4; index >= 0; --index) {
            askers.emplace_back([&, index] {
                TurnQueue::Turn turn(queue);
                std::lock_guard<std::mutex> guard(orderMutex);
                order.push_back(index);
            });
            std::size_t expected = static_cast<std::size_t>(5 - index);
            ASSERT_TRUE(test::waitUntil([&] { return queue.waitingCount() == expected; }));
        }
        held.reset();
    }
    for (auto& asker : askers) asker.join();
    EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(queue.waitingCount(), 0u);

    TurnQueue::Turn again(queue);  // the queue is free again once every turn has ended
}

}  // namespace
}  // namespace zel
