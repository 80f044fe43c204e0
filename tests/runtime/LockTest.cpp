/*
 * Checks that the lock can be entered again by its owner, stays closed to other threads until the
 * leaves match the enters, and is released by LockHolder at scope end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/Lock.h"

namespace zel {
namespace {

// True when another thread can take the lock right now.
bool freeForOthers(Lock& lock) {
    std::atomic<bool> got{false};
    // The attempt needs a thread of its own, because the owner could simply enter again. A
    // successful attempt is released when that thread's lambda ends, so the probe leaves the lock
    // as it was.
    std::thread other([&] {
        std::unique_lock<Lock> attempt(lock, std::try_to_lock);
        got = attempt.owns_lock();
    });
    other.join();
    return got;
}

TEST(Lock, NestedEntryIsFreeOnlyAfterAsManyLeaves) {
    Lock lock;
    ASSERT_TRUE(lock.enter());
    ASSERT_TRUE(lock.enter());
    EXPECT_FALSE(freeForOthers(lock));
    lock.leave();
    EXPECT_FALSE(freeForOthers(lock));
    lock.leave();
    EXPECT_TRUE(freeForOthers(lock));
}

TEST(Lock, HolderReleasesAtScopeEnd) {
    Lock lock;
    {
        LockHolder holder(lock);
        EXPECT_TRUE(holder.held());
        EXPECT_FALSE(freeForOthers(lock));
    }
    EXPECT_TRUE(freeForOthers(lock));
}

}  // namespace
}  // namespace zel
