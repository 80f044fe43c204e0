#include "reliability/ReliabilitySupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/DebugLog.h"

namespace zel::test {

const std::vector<std::string> kStartupGreeting = {
    "set led x00", "set lcd x04", "set blight 1", "set contrast 22",
    "set text 0 0     ZEL-COR-2x20    ", "set text 0 1    orvant.example   ",
};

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

// ---- LogCapture ----

LogCapture::LogCapture(int threshold) {
    DebugLog::setLevel(threshold);
    DebugLog::setChannel([this](std::string_view text) {
        std::lock_guard<std::mutex> hold(mutex_);
        text_ += text;
    });
}

LogCapture::~LogCapture() {
    DebugLog::resetChannel();
    DebugLog::setLevel(0);
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
}

int LogCapture::count(const std::string& piece) const {
    std::string all = text();
    int found = 0;
    for (auto at = all.find(piece); at != std::string::npos; at = all.find(piece, at + piece.size())) ++found;
    return found;
}

bool LogCapture::waitFor(const std::string& piece, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return count(piece) > 0; }, limit);
}

// ---- LineRecorder ----

void LineRecorder::sendToAll(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(text);
    changed_.notify_all();
}

std::vector<std::string> LineRecorder::lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
}

bool LineRecorder::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] {
        for (const auto& line : lines_) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    });
}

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
    controller->setServer(&clients);
    controller->setProgressListener(&outcomes);
    if (!controller->lastWriteOk()) failure_ = "the controller could not write to the module";
}

bool ModuleRig::reconnect(sim::Mode mode, std::optional<std::chrono::milliseconds> replyLimit) {
    if (replyLimit) replyLimit_ = *replyLimit;
    if (controller) controller->setServer(nullptr);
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

// ---- LineClient ----

LineClient::LineClient(std::uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receiveBuffer > 0) {
        int segment = 536;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) close();
}

LineClient::~LineClient() { close(); }

bool LineClient::send(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return fd_ >= 0;
}

bool LineClient::receive(Clock::time_point deadline) {
    if (fd_ < 0 || closedByPeer_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
    if (count <= 0) {
        closedByPeer_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(count));
    return true;
}

std::optional<std::string> LineClient::readLine(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (line.empty() || line.back() != '\r') return line + "<bad end>";
            line.pop_back();
            return line;
        }
        if (!receive(deadline)) return std::nullopt;
    }
}

std::vector<std::string> LineClient::readLines(std::size_t count, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    std::vector<std::string> lines;
    while (lines.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::optional<std::string> line = readLine(std::max(left, 0ms));
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

bool LineClient::waitForClose(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!closedByPeer_) {
        if (Clock::now() >= deadline) return false;
        receive(deadline);
        buffer_.clear();
    }
    return true;
}

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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
