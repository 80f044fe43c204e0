/*
 * Reads process figures from /proc and builds two test rigs, one with module, port and controller
 * in this process, the other with zelhost as a child. Both rigs keep a set-up problem as text in
 * failure_, so a test asks failure() before it uses the rest. ModuleRig builds upward from the
 * module to the interpreter, tears down in the opposite order, and rebuilds everything above the
 * module on a reconnect. Actions tied to the module's report count run on threads that the rig
 * joins. HostUnderTest follows the child's output to learn its port and where to reach its module.
 */
#include "reliability/ReliabilitySupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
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
        // The colon is part of the match, so a field whose name merely begins with the wanted one
        // is passed over. Extraction skips the padding and stops before the unit: "VmRSS:   5120
        // kB" gives 5120.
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

int countOf(const std::string& text, const std::string& piece) {
    int found = 0;
    // The search resumes behind the match, so "aa" is found once in "aaa". It advances by the
    // length of piece, which therefore must not be empty.
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++found;
    return found;
}

long residentKib(pid_t pid) { return statusField(pid, "VmRSS"); }
long threadsOf(pid_t pid) { return statusField(pid, "Threads"); }

std::vector<std::string> threadNamesOf(pid_t pid) {
    std::vector<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        std::string name;
        // A thread can end between the listing and this read; its name is then left out.
        if (std::getline(comm, name)) names.push_back(name);
    }
    ::closedir(folder);
    // readdir promises no order, so sorting is what makes two lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

long threadsNamed(pid_t pid, const std::string& name) {
    std::vector<std::string> names = threadNamesOf(pid);
    return std::count(names.begin(), names.end(), name);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

long descriptorsOf(pid_t pid) {
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (folder == nullptr) return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips "." and "..". When pid is the calling process, the descriptor that opendir holds
        // is counted too.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(folder);
    return count;
}

std::chrono::milliseconds processorTimeOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the name, which is in parentheses and may hold spaces:
    // state is the 3rd field, utime the 14th and stime the 15th.
    std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::chrono::milliseconds(-1);
    // Skips the parenthesis and the space after it: in "42 (a b) S 1" the parenthesis is at 7 and
    // the state at 9.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    long long user = -1;
    long long system = -1;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) user = std::stoll(field);
        if (number == 15) system = std::stoll(field);
    }
    if (user < 0 || system < 0) return std::chrono::milliseconds(-1);
    // Multiplying before dividing keeps the fraction of a second: at 100 ticks a second, 7 ticks
    // give 70 ms, where dividing first would give 0.
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// ---- OutcomeRecorder ----

void OutcomeRecorder::notify(std::uint8_t /*quiet*/, ProgressCode code, int a, int b) {
    // Other codes do not end a transfer and are dropped, so last() cannot return a progress step.
    if (code != ProgressCode::Done && code != ProgressCode::Failed) return;
    std::lock_guard<std::mutex> hold(mutex_);
    outcomes_.emplace_back(a, b);
}

std::pair<int, int> OutcomeRecorder::last() const {
    std::lock_guard<std::mutex> hold(mutex_);
    // The stand-by code is not 0, so a check for success fails when no transfer has finished.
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
    // Created here and not in the initialiser list, because root_ is declared after module and
    // does not exist yet when module is initialised.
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
    // The actions use the module, so their threads must end before anything is taken down. The
    // explicit resets matter for the module as well: left to member destruction, root_ would go
    // first, being declared later.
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
    // connect() sets failure_ but does not clear it; an old message left here would make a good
    // reconnect return false. Unlike the constructor, reconnect does not wait for the open
    // sequence to reach the module, so a report count taken right afterwards may still rise.
    failure_.clear();
    connect(mode);
    return failure_.empty();
}

void ModuleRig::whenReceived(std::size_t total, std::function<void()> action) {
    // total is compared with the module's whole count, so callers add to reportsReceived(). If it
    // is not reached within 10 s the action is silently dropped. actions_ has no lock: add and
    // join from one thread, and not from inside an action.
    actions_.emplace_back([this, total, action = std::move(action)] {
        if (module->waitForReports(total, 10s)) action();
    });
}

void ModuleRig::joinActions() {
    for (auto& action : actions_) action.join();
    // A thread can be joined once only; emptying the list lets the destructor call this again
    // after a test has.
    actions_.clear();
}

// ---- HostUnderTest ----

HostUnderTest::HostUnderTest(std::vector<std::string> moreArguments, std::vector<std::string> environment,
                             int descriptorLimit)
    : process_(descriptorLimit > 0 ? "/bin/sh" : programPath("zelhost"),
               [&] {
                   std::vector<std::string> arguments = {"--no-tray", "--simulate", "--port", "0"};
                   arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
                   if (descriptorLimit <= 0) return arguments;
                   // The shell sets the limit and becomes zelhost, so the child is zelhost itself.
                   std::string limit = std::to_string(descriptorLimit);
                   // sh takes the first argument after the script as $0 and the rest as "$@", so
                   // the program path must come last here, directly before "--no-tray". The soft
                   // limit is lowered first because a hard limit below the current soft one is
                   // refused.
                   arguments.insert(arguments.begin(), {"-c",
                                                        "ulimit -S -n " + limit + " && ulimit -H -n " + limit +
                                                            " && exec \"$0\" \"$@\"",
                                                        programPath("zelhost")});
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
    // The waits follow the order of start-up and may take 15 s each; a failed one adds the child's
    // output to the message.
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
    // Port 0 lets the system choose, so the real number is read from the text behind the prefix:
    // "Server socket started: 40123" gives 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(started.size())));
    // The server listens before the module is opened; a test that counts what
    // zelhost holds starts once the module is open too.
    if (!process_.waitForLine("HID device ORVANT INC ", 15s)) {
        failure_ = "the virtual module was not opened:\n" + process_.output();
        return;
    }
    control_ = std::make_unique<sim::ControlClient>(root->substr(ready.size()) + "/control");
    if (!control_->connected()) failure_ = "no control connection to the virtual module";
}

HostUnderTest::~HostUnderTest() {
    // Waits up to 10 s for the exit, and only if the signal could be sent. control_ is still open
    // during this time.
    if (process_.signal(SIGTERM)) process_.wait(10s);
}

std::string HostUnderTest::control(const std::string& command) {
    // control_ is null when the constructor gave up early; that case and a missing reply both give
    // "".
    std::optional<std::string> reply = control_ ? control_->request(command) : std::nullopt;
    return reply.value_or("");
}

}  // namespace zel::test
