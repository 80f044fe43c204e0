#include "reliability/ReliabilitySupport.h"

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/DebugLog.h"

namespace zel::test {

namespace {

long statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            long number = -1;
            value >> number;
            return number;
        }
    }
    return -1;
}

}  // namespace

long residentKib(pid_t pid) { return statusField(pid, "VmRSS"); }
long threadsOf(pid_t pid) { return statusField(pid, "Threads"); }

// ---- OutcomeRecorder ----

void OutcomeRecorder::notify(std::uint8_t /*quiet*/, ProgressCode code, int a, int b) {
    if (code != ProgressCode::Done && code != ProgressCode::Failed) return;
    std::lock_guard<std::mutex> hold(mutex_);
    outcomes_.emplace_back(a, b);
}

std::pair<int, int> OutcomeRecorder::last() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outcomes_.empty() ? std::pair<int, int>{0, 1000} : outcomes_.back();
}

// ---- ModuleRig ----

std::unique_ptr<HidDeviceInfo> moduleIdentity(sim::Mode mode, const std::string& devicePath) {
    bool flasher = mode == sim::Mode::Flasher;
    auto device = std::make_unique<HidDeviceInfo>();
    device->manufacturer = "ORVANT INC";
    device->product = flasher ? "ZEL-COR-20x2 Flasher" : "ZEL-COR-20x2";
    device->vendorId = 0x04D8;
    device->productId = flasher ? 1 : 2;
    device->devicePath = devicePath;
    device->capabilities.inputReportLength = flasher ? 37 : 24;
    device->capabilities.outputReportLength = device->capabilities.inputReportLength;
    return device;
}

ModuleRig::ModuleRig(sim::Mode mode, std::chrono::milliseconds replyLimit, std::uint32_t latencyUs)
    : replyLimit_(replyLimit) {
    module = std::make_unique<sim::ModuleHost>(root_.path(), mode, latencyUs);
    if (!module->ok()) {
        failure_ = "the virtual module did not start: " + module->error();
        return;
    }
    connect(mode);
    // The open sequence: five version queries in flasher mode, six reports in keyboard mode.
    if (failure_.empty() && !module->waitForReports(mode == sim::Mode::Flasher ? 5 : 6, 5s)) {
        failure_ = "the open sequence did not reach the module";
    }
}

ModuleRig::~ModuleRig() {
    joinActions();
    if (controller) controller->setServer(nullptr);
    interpreter.reset();
    transfer.reset();
    controller.reset();
    port.reset();
    module.reset();
}

void ModuleRig::connect(sim::Mode mode) {
    port = std::make_unique<HidPort>(moduleIdentity(mode, module->devicePath()));
    DeviceController::Timing timing;
    timing.replyLimit = replyLimit_;
    timing.reopenPause = 10ms;
    controller = std::make_unique<DeviceController>(port.get(), kShortSwitchTimeMs, timing);
    transfer = std::make_unique<MemoryTransfer>(*controller);
    interpreter = std::make_unique<CommandInterpreter>(*controller, *transfer);
    controller->setServer(&clients);
    transfer->setProgressListener(&outcomes);
    if (!controller->lastWriteOk()) failure_ = "the controller could not write to the module";
}

bool ModuleRig::reconnect(sim::Mode mode, std::optional<std::chrono::milliseconds> replyLimit) {
    if (replyLimit) replyLimit_ = *replyLimit;
    if (controller) controller->setServer(nullptr);
    interpreter.reset();
    transfer.reset();
    controller.reset();
    port.reset();
    failure_.clear();
    connect(mode);
    return failure_.empty();
}

void ModuleRig::whenReceived(std::size_t total, std::function<void()> action) {
    actions_.emplace_back([this, total, action = std::move(action)] {
        if (module->waitForReports(total, 10s)) action();
    });
}

void ModuleRig::joinActions() {
    for (auto& action : actions_) action.join();
    actions_.clear();
}

// ---- HostUnderTest ----

HostUnderTest::HostUnderTest(std::vector<std::string> moreArguments, std::vector<std::string> environment)
    : process_(programPath("zelhost"),
               [&] {
                   std::vector<std::string> arguments = {"--no-tray", "--simulate", "--port", "0"};
                   arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
                   return arguments;
               }(),
               [&] {
                   environment.insert(environment.begin(),
                                      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZELCOR_HID_ROOT"});
                   return environment;
               }()) {
    if (!process_.started()) {
        failure_ = "zelhost did not start: " + process_.error();
        return;
    }
    const std::string ready = "Virtual module ready: ZELCOR_HID_ROOT=";
    std::optional<std::string> root = process_.waitForLine(ready, 15s);
    if (!root) {
        failure_ = "the virtual module did not come up:\n" + process_.output();
        return;
    }
    const std::string started = "Server socket started: ";
    std::optional<std::string> line = process_.waitForLine(started, 15s);
    if (!line) {
        failure_ = "the server did not start:\n" + process_.output();
        return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(started.size())));
    control_ = std::make_unique<sim::ControlClient>(root->substr(ready.size()) + "/control");
    if (!control_->connected()) failure_ = "no control connection to the virtual module";
}

HostUnderTest::~HostUnderTest() {
    if (process_.signal(SIGTERM)) process_.wait(10s);
}

std::string HostUnderTest::control(const std::string& command) {
    std::optional<std::string> reply = control_ ? control_->request(command) : std::nullopt;
    return reply.value_or("");
}

}  // namespace zel::test
