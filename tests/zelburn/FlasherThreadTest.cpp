#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "FakeModule.h"
#include "ScriptedView.h"
#include "zelburn/FlasherLogic.h"

namespace zel {
namespace {

// A gate the fake transfer stops at, so the test can look at the window's
// state while the transfer runs on its worker thread.
class Gate {
public:
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return opened_; });
    }
    bool waitForArrival() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool opened_ = false;
};

TEST(FlasherThreads, TransferRunsOnAWorkerWithButtonsDisabledAndProgressLive) {
    burn_test::FakeConnector connector;
    burn_test::ScriptedView view;
    ThreadJobRunner jobs([&view](std::function<void()> task) { view.post(std::move(task)); });
    Gate gate;
    connector.midTransfer = [&gate] { gate.arriveAndWait(); };
    FlasherLogic logic(FlasherSettings{}, connector, view, jobs);
    logic.start();

    const std::thread::id windowThread = std::this_thread::get_id();
    logic.writeHex();  // returns at once; the transfer waits at the gate
    ASSERT_TRUE(gate.waitForArrival());
    FlasherSnapshot during = logic.snapshot();
    EXPECT_TRUE(during.busy);
    EXPECT_FALSE(during.writeEnabled || during.eraseEnabled || during.readEnabled || during.compareEnabled ||
                 during.switchEnabled);
    EXPECT_EQ(during.statusText, "Writing 2 from 3");
    EXPECT_EQ(during.progressValue, 2);
    EXPECT_TRUE(view.waitCursor);
    EXPECT_TRUE(view.messages.empty());
    logic.writeHex();  // a second flow is not started while one runs
    logic.appendLog("from the window thread\n");

    std::thread::id messageThread;
    gate.open();
    ASSERT_TRUE(view.runPostedUntil([&] {
        if (!view.messages.empty()) messageThread = std::this_thread::get_id();
        return !view.messages.empty();
    }));
    EXPECT_EQ(view.messages, std::vector<std::string>{"Status: File write completed"});
    EXPECT_EQ(messageThread, windowThread);
    FlasherSnapshot after = logic.snapshot();
    EXPECT_FALSE(after.busy);
    EXPECT_TRUE(after.writeEnabled && after.eraseEnabled && after.switchEnabled);
    EXPECT_FALSE(view.waitCursor);
    EXPECT_EQ(after.log, "from the window thread\r\n");
    int writes = 0;
    for (const std::string& op : connector.record.operations()) writes += op == "write";
    EXPECT_EQ(writes, 1);
}

TEST(FlasherThreads, TearDownWaitsForTheRunningTransferThenDestroysTheModule) {
    burn_test::FakeConnector connector;
    burn_test::ScriptedView view;
    ThreadJobRunner jobs([&view](std::function<void()> task) { view.post(std::move(task)); });
    Gate gate;
    connector.midTransfer = [&gate] { gate.arriveAndWait(); };
    FlasherLogic logic(FlasherSettings{}, connector, view, jobs);
    logic.start();
    logic.read();
    ASSERT_TRUE(gate.waitForArrival());
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    logic.tearDown();
    opener.join();
    std::vector<std::string> operations = connector.record.operations();
    ASSERT_GE(operations.size(), 2u);
    EXPECT_EQ(operations[operations.size() - 2], "read");
    EXPECT_EQ(operations.back(), "destroy");
}

}  // namespace
}  // namespace zel
