// The command interpreter: CommandInterpreter::execute with the lines a client
// could send, against the virtual module served in-process (so EEPROM
// commands are answered and really write and read the working files).
//
// The input is cut into lines the way the server's reader cuts them. Checks:
// every line to the clients is whole and within its length, and afterwards
// the controller's picture of the display is what the module shows.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// The "set font N x.. x.." lines that follow the picture's six lines: the
// module's character RAM repeats every eight numbers, so the picture names
// each of its characters at most once, with the glyph the module holds there.
bool userCharactersShown(const std::string& fontLines, const zel::sim::ModuleState& module) {
    std::map<unsigned, std::vector<std::array<std::uint8_t, 8>>> given;
    std::istringstream lines(fontLines);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        unsigned number = 0;
        unsigned bytes[8] = {};
        if (std::sscanf(line.c_str(), "set font %u x%x x%x x%x x%x x%x x%x x%x x%x", &number, &bytes[0], &bytes[1],
                        &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7]) != 9) {
            return false;
        }
        std::array<std::uint8_t, 8> rows{};
        for (int i = 0; i < 8; ++i) rows[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
        given[number % module.fonts.size()].push_back(rows);
    }
    for (const auto& [slot, glyphs] : given) {
        const auto& shown = module.fonts[slot];
        if (glyphs.size() != 1 || !std::equal(glyphs[0].begin(), glyphs[0].end(), shown.begin(), shown.end())) {
            return false;
        }
    }
    return true;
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
    const zel::sim::ModuleState module = r.module->state();
    const std::string picture = r.controller->describeState();
    const std::string display = stateOfModule(module);
    check(picture.compare(0, display.size(), display) == 0, "the controller's picture differs from the module's display");
    check(userCharactersShown(picture.substr(display.size()), module),
          "a user character of the controller's picture is not on the module");
    r.clients.take();
    return 0;
}
