// SIGINT and SIGTERM reach only a thread that waits for them, and one that
// comes while the program is ending is taken, not acted on.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/SignalWatch.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

bool blockedOnThisThread(int signalNumber) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signalNumber) == 1;
}

TEST(SignalWatchTest, ThreadsMadeAfterTheWatchLeaveTheSignalsToItsWaits) {
    {
        SignalWatch watch;
        bool blockedInWorker = false;
        std::thread([&] { blockedInWorker = blockedOnThisThread(SIGTERM) && blockedOnThisThread(SIGINT); }).join();
        EXPECT_TRUE(blockedInWorker);

        EXPECT_FALSE(watch.pendingWithin(20ms));
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        EXPECT_TRUE(watch.pendingWithin(5s)) << "the wait lets the signal in";
        EXPECT_EQ(watch.wait(), SIGTERM);

        watch.interruptWait();
        EXPECT_FALSE(watch.pendingWithin(SignalWatch::kForever));

        // Comes while the program ends: the watch takes it as it goes.
        ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGINT));
    EXPECT_FALSE(blockedOnThisThread(SIGTERM)) << "the thread's mask is given back";
}

}  // namespace
}  // namespace zel
