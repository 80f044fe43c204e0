// The command interpreter: CommandInterpreter::execute with the lines a client
// could send, against the virtual module served in-process (so EEPROM
// commands are answered and really write and read the working files).
//
// The input is cut into lines the way the server's reader cuts them. Checks:
// every line to the clients is whole and within its length, and afterwards
// the controller's picture of the display is what the module shows.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "LineRecorder.h"
#include "commands/CommandInterpreter.h"
#include "device/DeviceController.h"
#include "hid/HidPort.h"
#include "report/TextEscapes.h"
#include "zelsim/ModuleHost.h"

namespace {

using zel::fuzz::check;

// The module answers within microseconds; a lost answer must not cost the
// run 15 s per request. Generous all the same: on a loaded machine an answer
// took over half a second once, which is no finding.
constexpr std::chrono::milliseconds kReplyLimit{5000};

struct Rig {
    zel::fuzz::CheckingServer clients;
    std::unique_ptr<zel::sim::ModuleHost> module;
    std::unique_ptr<zel::HidPort> port;
    std::unique_ptr<zel::DeviceController> controller;
    std::unique_ptr<zel::MemoryTransfer> transfer;
    std::unique_ptr<zel::CommandInterpreter> interpreter;

    Rig() {
        module = std::make_unique<zel::sim::ModuleHost>(zel::fuzz::scratch().file("module"),
                                                        zel::sim::Mode::Keyboard);
        if (!module->ok()) zel::fuzz::fail(module->error().c_str());
        auto device = std::make_unique<zel::HidDeviceInfo>();
        device->manufacturer = "ORVANT INC";
        device->product = "ZEL-COR-20x2";
        device->vendorId = 0x04D8;
        device->productId = 2;
        device->devicePath = module->devicePath();
        device->capabilities.inputReportLength = 24;
        device->capabilities.outputReportLength = 24;
        port = std::make_unique<zel::HidPort>(std::move(device));
        zel::DeviceController::Timing timing;
        timing.replyLimit = kReplyLimit;
        timing.reopenPause = std::chrono::milliseconds(0);
        controller = std::make_unique<zel::DeviceController>(port.get(), 5000, timing);
        transfer = std::make_unique<zel::MemoryTransfer>(*controller);
        interpreter = std::make_unique<zel::CommandInterpreter>(*controller, *transfer);
        controller->setServer(&clients);
    }
    ~Rig() {
        controller->setServer(nullptr);
        interpreter.reset();
        transfer.reset();
        controller.reset();
        port.reset();
        module.reset();
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "x%02x", value & 0xFF);
    return text;
}

// The greeting lines the controller's picture gives, built from what the module holds.
std::string stateOfModule(const zel::sim::ModuleState& state) {
    return "set led " + hexByte(state.leds) + "\r\nset lcd " + hexByte(state.lcdControl) + "\r\nset blight " +
           std::to_string(state.backlight) + "\r\nset contrast " + std::to_string(state.contrast) +
           "\r\nset text 0 0 " + zel::escapeDisplayText(state.rows[0]) + "\r\nset text 0 1 " +
           zel::escapeDisplayText(state.rows[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::fuzz::silenceOutput();
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& r = rig();
    for (std::string_view line : zel::fuzz::receivedLines(zel::fuzz::asText(data, size))) {
        r.interpreter->execute(std::string(line));
    }
    // A read waits for its answer, which the module sends only after it has
    // carried out every report written before: then the two pictures can be compared.
    check(r.transfer->readToHexFile(1, zel::MemoryType::InternalEeprom, zel::fuzz::scratch().file("sync.hex"), 0, 1),
          "the module did not answer a read");
    check(r.controller->describeState() == stateOfModule(r.module->state()),
          "the controller's picture differs from the module's display");
    r.clients.take();
    return 0;
}
