#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "device/ControllerTestKit.h"
#include "commands/CommandInterpreter.h"
#include "device/DeviceController.h"
#include "device/ScriptedModule.h"

namespace zel::test {

inline constexpr std::uint16_t kKeyboardMode = 2;
inline constexpr std::uint16_t kFlasherMode = 1;

// Time limits short enough for tests of time-outs.
inline DeviceController::Timing fastTiming() {
    DeviceController::Timing timing;
    timing.replyLimit = std::chrono::milliseconds(300);
    timing.reopenPause = std::chrono::milliseconds(20);
    return timing;
}

// A controller on a port on the scripted fake module, whose memory answers
// like a well-behaved module until a test gives it another script.
class FakeModuleFixture : public ::testing::Test {
protected:
    // (Re)opens: any controller, port and fake module from before go first.
    void open(std::uint16_t productId, DeviceController::Timing timing = fastTiming()) {
        TearDown();
        clients.clear();
        progress.events.clear();
        progress.explanations.clear();
        module = std::make_unique<ScriptedModule>(productId == kFlasherMode ? 37 : 24, memory.script());
        port = module->openPort(productId);
        controller = std::make_unique<DeviceController>(port.get(), 5000, timing);
        transfer = std::make_unique<MemoryTransfer>(*controller);
        interpreter = std::make_unique<CommandInterpreter>(*controller, *transfer);
        controller->setServer(&clients);
        transfer->setProgressListener(&progress);
        EXPECT_TRUE(module->waitForRequests(productId == kFlasherMode ? 5 : 6));
        module->clearRequests();
    }

    // Everything the module has received so far: a sentinel report (a font
    // report, which has no echo and no answer) is sent and waited for, and
    // left out of the result.
    std::vector<Bytes> requestsBeforeSentinel() {
        const Bytes sentinel = padded({0x9C, 7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, module->reportLength());
        // Written past the controller, so that its picture and the clients see nothing of it.
        ReportBuffer sentinelReport;
        sentinelReport.build(0x9C, 9, {7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        port->write(sentinelReport);
        EXPECT_TRUE(module->waitUntil([&](const std::vector<Bytes>& sent) { return !sent.empty() && sent.back() == sentinel; }));
        std::vector<Bytes> sent = module->requests();
        if (!sent.empty() && sent.back() == sentinel) sent.pop_back();
        return sent;
    }

    void TearDown() override {
        if (controller) controller->setServer(nullptr);
        interpreter.reset();
        transfer.reset();
        controller.reset();
        port.reset();
        module.reset();
    }

    FakeMemory memory;
    LineRecorder clients;
    ProgressRecorder progress;
    std::unique_ptr<ScriptedModule> module;
    std::unique_ptr<HidPort> port;
    std::unique_ptr<DeviceController> controller;
    std::unique_ptr<MemoryTransfer> transfer;
    std::unique_ptr<CommandInterpreter> interpreter;
};

}  // namespace zel::test
