/*
 * Checks starting, stopping and restarting a WorkerThread with three subclasses: one loops until
 * told to stop, one returns at once, and one ignores the stop request until released. Their
 * members are atomic because the test reads or writes them while the worker thread may be running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/WorkerThread.h"
#include "support/Conditions.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

class LoopingWorker : public WorkerThread {
public:
    // run() uses members of this class, so the thread has to be stopped here; they are gone by the
    // time the base destructor runs.
    ~LoopingWorker() override { stop(kStopLimitMs); }
    std::atomic<int> runs{0};
    std::atomic<int> cycles{0};

protected:
    void run() override {
        ++runs;
        while (running()) {
            ++cycles;
            std::this_thread::sleep_for(1ms);
        }
    }
};

class OneShotWorker : public WorkerThread {
public:
    ~OneShotWorker() override { stop(kStopLimitMs); }
    std::atomic<bool> ran{false};

protected:
    void run() override { ran = true; }
};

class StubbornWorker : public WorkerThread {
public:
    std::atomic<bool> release{false};
    ~StubbornWorker() override {
        // This must come before the unlimited wait, or run() would never return and stop would
        // block for good.
        release = true;
        stop(kWaitForever);
    }

protected:
    void run() override {
        while (!release) std::this_thread::sleep_for(1ms);
    }
};

TEST(WorkerThread, StopWithoutStartReturnsTrueAtOnce) {
    LoopingWorker worker;
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.stop(5000));
    // Far below the limit of 5000 ms, so stop cannot have waited it out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms * test::kSlowdown);
    EXPECT_TRUE(worker.finished());
}

TEST(WorkerThread, StartTwiceRunsOneThreadAndStopEndsIt) {
    LoopingWorker worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.start());
    // Waiting for a cycle makes sure run() was entered before the stop, so that runs counts
    // something.
    ASSERT_TRUE(test::waitUntil([&] { return worker.cycles > 0; }));
    EXPECT_TRUE(worker.stop(5000));
    EXPECT_EQ(worker.runs, 1);
    EXPECT_TRUE(worker.finished());
}

TEST(WorkerThread, SelfFinishedWorkerStopsAtOnceAndCanRestart) {
    OneShotWorker worker;
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(test::waitUntil([&] { return worker.finished(); }));
    EXPECT_TRUE(worker.ran);
    EXPECT_TRUE(worker.stop(5000));

    // Cleared so that only the second run can set it again.
    worker.ran = false;
    ASSERT_TRUE(worker.start());
    // run() does not look at running(), so even a stop right after the start is expected to find
    // ran set.
    EXPECT_TRUE(worker.stop(5000));
    EXPECT_TRUE(worker.ran);
}

TEST(WorkerThread, StopGivesUpAfterItsLimitWithoutKillingTheThread) {
    StubbornWorker worker;
    ASSERT_TRUE(worker.start());
    auto before = std::chrono::steady_clock::now();
    // A limit of 0 asks without waiting; the next call waits its 30 ms, which gives the lower
    // bound below.
    EXPECT_FALSE(worker.stop(0));
    EXPECT_FALSE(worker.stop(30));
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 30ms);
    EXPECT_LT(waited, 1s * test::kSlowdown);
    EXPECT_FALSE(worker.finished());
}

}  // namespace
}  // namespace zel
