#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "BurnTestSupport.h"
#include "FakeModule.h"
#include "ScriptedView.h"
#include "support/Conditions.h"
#include "zelburn/FlasherLogic.h"

namespace zel {
namespace {

using burn_test::Gate;

// The flasher logic with its transfers on a worker thread; every fake transfer
// stops at the gate between its steps 2 and 3, and records its end.
class FlasherThreads : public ::testing::Test {
protected:
    FlasherLogic& start(FlasherSettings settings = {}) {
        connector.midTransfer = [this] {
            gate.arriveAndWait();
            connector.record.add(burn_test::ModuleCall::named("transfer ended"));
        };
        logic = std::make_unique<FlasherLogic>(settings, connector, view, jobs);
        logic->start();
        return *logic;
    }
    int writes() const {
        int count = 0;
        for (const std::string& op : connector.record.operations()) count += op == "write";
        return count;
    }

    burn_test::FakeConnector connector;
    burn_test::ScriptedView view;
    ThreadJobRunner jobs{[this](std::function<void()> task) { view.post(std::move(task)); }};
    Gate gate;
    std::unique_ptr<FlasherLogic> logic;
};

TEST_F(FlasherThreads, TransferRunsOnAWorkerWithButtonsDisabledAndProgressLive) {
    FlasherLogic& logic = start();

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
    EXPECT_EQ(writes(), 1);
}

// The transfer is held at its gate while tear-down runs on another thread:
// tear-down must not return, nor destroy the module, until the transfer has
// ended. A tear-down that does not wait destroys the module first.
TEST_F(FlasherThreads, TearDownWaitsForTheRunningTransferThenDestroysTheModule) {
    FlasherLogic& logic = start();
    logic.read();
    ASSERT_TRUE(gate.waitForArrival());

    std::atomic<bool> tornDown = false;
    std::thread closer([&] {
        logic.tearDown();
        tornDown = true;
    });
    // A window for a tear-down that does not wait to show itself.
    EXPECT_FALSE(test::waitUntil([&] { return tornDown.load(); }, std::chrono::milliseconds(200 * test::kSlowdown)));
    gate.open();
    closer.join();
    std::vector<std::string> operations = connector.record.operations();
    auto ended = std::find(operations.begin(), operations.end(), "transfer ended");
    auto destroyed = std::find(operations.begin(), operations.end(), "destroy");
    ASSERT_NE(destroyed, operations.end());
    EXPECT_LT(ended, destroyed) << ::testing::PrintToString(operations);
}

// Closing the window during a mode switch ends the switch's pauses at once,
// however long the switch time.
TEST_F(FlasherThreads, CloseDuringAModeSwitchEndsItsPausesAtOnce) {
    FlasherSettings settings;
    settings.switchTimeMs = 600000;  // ten minutes, then five reconnect pauses
    FlasherLogic& logic = start(settings);
    EXPECT_EQ(logic.requestClose(), FlasherLogic::CloseAnswer::Now);  // nothing runs: the window closes at once

    logic.switchMode();
    auto operations = [&] { return connector.record.operations(); };
    ASSERT_TRUE(test::waitUntil([&] { return operations().back() == "destroy"; }));  // now in the pause
    EXPECT_EQ(logic.requestClose(), FlasherLogic::CloseAnswer::WhenIdle);
    EXPECT_TRUE(view.runPostedUntil([&] { return !logic.busy(); }));
    EXPECT_EQ(operations().back(), "destroy");  // no reconnect attempted after the close
    EXPECT_TRUE(view.messages.empty());
}

// A transfer is never cut off: the close is refused with a message, and the
// transfer runs on to its own result.
TEST_F(FlasherThreads, CloseDuringATransferIsRefusedWithAMessage) {
    FlasherLogic& logic = start();
    logic.writeHex();
    ASSERT_TRUE(gate.waitForArrival());

    EXPECT_EQ(logic.requestClose(), FlasherLogic::CloseAnswer::Refused);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("cannot be stopped half-way"), std::string::npos) << view.messages[0];
    gate.open();
    ASSERT_TRUE(view.runPostedUntil([&] { return !logic.busy(); }));
    EXPECT_EQ(view.messages.back(), "Status: File write completed");
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(logic.requestClose(), FlasherLogic::CloseAnswer::Now);
}

}  // namespace
}  // namespace zel
