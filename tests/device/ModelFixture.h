#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "device/ControllerTestKit.h"
#include "commands/CommandInterpreter.h"
#include "device/DeviceController.h"
#include "device/FakeModuleFixture.h"
#include "zelsim/ModuleHost.h"

namespace zel::test {

// A controller on a port on the virtual module (served in-process under a
// temporary root), with a recorder as its server and a progress recorder.
class ModelFixture : public ::testing::Test {
protected:
    void open(sim::Mode mode, DeviceController::Timing timing = fastTiming(), std::uint32_t latencyUs = 0) {
        TearDown();
        clients.clear();
        progress.events.clear();
        progress.explanations.clear();
        module = std::make_unique<sim::ModuleHost>(root.path(), mode, latencyUs);
        ASSERT_TRUE(module->ok()) << module->error();
        auto device = std::make_unique<HidDeviceInfo>();
        device->manufacturer = "ORVANT INC";
        device->product = mode == sim::Mode::Flasher ? "ZEL-COR-20x2 Flasher" : "ZEL-COR-20x2";
        device->vendorId = 0x04D8;
        device->productId = mode == sim::Mode::Flasher ? 1 : 2;
        device->devicePath = module->devicePath();
        device->capabilities.inputReportLength = mode == sim::Mode::Flasher ? 37 : 24;
        device->capabilities.outputReportLength = device->capabilities.inputReportLength;
        port = std::make_unique<HidPort>(std::move(device));
        controller = std::make_unique<DeviceController>(port.get(), 5000, timing);
        transfer = std::make_unique<MemoryTransfer>(*controller);
        interpreter = std::make_unique<CommandInterpreter>(*controller, *transfer);
        controller->setServer(&clients);
        transfer->setProgressListener(&progress);
        ASSERT_TRUE(module->waitForReports(mode == sim::Mode::Flasher ? 5 : 6, std::chrono::seconds(5)));
        mark();
    }

    // Starts a new count of the reports the module receives.
    void mark() { marked = module->reportsReceived(); }

    // The reports the module has received since the mark: a sentinel report (a
    // font report written straight to the port, which has no answer) is sent and waited for,
    // and left out.
    std::vector<Bytes> reportsSinceMark() {
        // Written past the controller, so that its picture and the clients see nothing of it.
        ReportBuffer sentinelReport;
        sentinelReport.build(0x9C, 9, {7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        port->write(sentinelReport);
        std::size_t length = module->mode() == sim::Mode::Flasher ? 37 : 24;
        Bytes sentinel = padded({0x9C, 7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, length);
        std::size_t seen = marked;
        while (module->waitForReports(seen + 1, std::chrono::seconds(5))) {
            seen = module->reportsReceived();
            std::vector<Bytes> reports = module->history(seen - marked);
            // Nothing is sent after the sentinel: once it is last, the window is complete.
            if (module->reportsReceived() == seen && !reports.empty() && reports.back() == sentinel) {
                reports.pop_back();
                return reports;
            }
        }
        ADD_FAILURE() << "the sentinel report did not arrive";
        return {};
    }

    void TearDown() override {
        if (controller) controller->setServer(nullptr);
        interpreter.reset();
        transfer.reset();
        controller.reset();
        port.reset();
        module.reset();
    }

    TempFolder root;
    LineRecorder clients;
    ProgressRecorder progress;
    std::unique_ptr<sim::ModuleHost> module;
    std::unique_ptr<HidPort> port;
    std::unique_ptr<DeviceController> controller;
    std::unique_ptr<MemoryTransfer> transfer;
    std::unique_ptr<CommandInterpreter> interpreter;
    std::size_t marked = 0;
};

}  // namespace zel::test
