#include "zelhost/HostTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zel::test {

const std::vector<std::string> kStartupGreeting = {
    "set led x00",  "set lcd x04", "set blight 1", "set contrast 22", "set text 0 0     ZEL-COR-2x20    ",
    "set text 0 1    orvant.example   ",
};

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

LineClient::LineClient(std::uint16_t port) : LineClient(port, 0, 0) {}

std::unique_ptr<LineClient> LineClient::narrow(std::uint16_t port) {
    return std::unique_ptr<LineClient>(new LineClient(port, 2048, 536));
}

LineClient::LineClient(std::uint16_t port, int receiveBuffer, int maxSegment) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (maxSegment > 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &maxSegment, sizeof maxSegment);
    sockaddr_in server = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) close();
}

LineClient::~LineClient() { close(); }

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::uint16_t LineClient::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

int LineClient::unreadBytes() const {
    int count = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &count) != 0) return -1;
    return count;
}

bool LineClient::send(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return fd_ >= 0;
}

bool LineClient::receive(Clock::time_point deadline) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, millisecondsUntil(deadline)) <= 0) return false;
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
        closedByPeer_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> LineClient::readLine(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto end = buffer_.find_first_of("\r\n");
        // A CR at the very end of the buffer may still be followed by its LF.
        if (end != std::string::npos && (buffer_[end] == '\n' || end + 1 < buffer_.size())) {
            bool proper = buffer_.compare(end, 2, "\r\n") == 0;
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + (proper ? 2 : 1));
            return proper ? line : line + "<bad end>";
        }
        if (fd_ < 0 || closedByPeer_ || Clock::now() >= deadline) return std::nullopt;
        receive(deadline);
    }
}

std::vector<std::string> LineClient::readLines(std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    auto deadline = Clock::now() + limit;
    while (lines.size() < count) {
        std::optional<std::string> line = readLine(std::chrono::milliseconds(millisecondsUntil(deadline)));
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

bool LineClient::waitForClose(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (fd_ >= 0 && !closedByPeer_ && Clock::now() < deadline) {
        receive(deadline);
        buffer_.clear();
    }
    return closedByPeer_;
}

bool portRefuses(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server = loopback(port);
    bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0;
    ::close(fd);
    return refused;
}

std::optional<long> serverSendQueue(std::uint16_t serverPort, std::uint16_t clientPort) {
    char local[32];
    char remote[32];
    // /proc/net/tcp writes addresses as the raw 32-bit value in hexadecimal:
    // 127.0.0.1 is 0100007F on a little-endian machine.
    std::uint32_t address = htonl(INADDR_LOOPBACK);
    std::snprintf(local, sizeof local, "%08X:%04X", address, serverPort);
    std::snprintf(remote, sizeof remote, "%08X:%04X", address, clientPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, queues;
        fields >> slot >> localField >> remoteField >> state >> queues;
        if (localField == local && remoteField == remote) {
            return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    return std::nullopt;
}

ModelProcess::ModelProcess(const std::string& mode) : ModelProcess(mode, "", 0) {}

ModelProcess::ModelProcess(const ModelProcess& first, unsigned slot) : ModelProcess("keyboard", first.root_, slot) {}

ModelProcess::ModelProcess(const std::string& mode, const std::string& sharedRoot, unsigned slot)
    : root_(sharedRoot.empty() ? dir_.file("root") : sharedRoot) {
    process_ = std::make_unique<ChildProcess>(
        programPath("zelsim"),
        std::vector<std::string>{"--root", root_, "--mode", mode, "--slot", std::to_string(slot)});
    if (!process_->started()) {
        failure_ = "zelsim did not start: " + process_->error();
        return;
    }
    if (!process_->waitForLine("zelsim ready: ", 15s)) {
        failure_ = "zelsim did not get ready: " + process_->output();
        return;
    }
    control_ = std::make_unique<sim::ControlClient>(root_ + (slot == 0 ? "/control" : "/control" + std::to_string(slot)));
    if (!control_->connected()) failure_ = "the model's control socket did not answer";
}

std::string ModelProcess::control(const std::string& command) {
    if (!control_) return "";
    return control_->request(command).value_or("");
}

std::vector<std::string> headlessEnvironment() {
    return {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZELHOST_TRAY_REPORT"};
}

HostProcess::HostProcess(std::vector<std::string> arguments, std::vector<std::string> environment)
    : process_(programPath("zelhost"), arguments, environment) {}

std::unique_ptr<HostProcess> HostProcess::plainService(const std::string& hidRoot,
                                                       std::vector<std::string> moreArguments) {
    std::vector<std::string> arguments = {"--no-tray", "--port", "0"};
    arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
    std::vector<std::string> environment = headlessEnvironment();
    environment.push_back("ZELCOR_HID_ROOT=" + hidRoot);
    return std::make_unique<HostProcess>(arguments, environment);
}

std::uint16_t HostProcess::waitForPort(std::chrono::milliseconds limit) {
    const std::string prefix = "Server socket started: ";
    std::optional<std::string> line = process_.waitForLine(prefix, limit);
    if (!line) return 0;
    return static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
}

bool HostProcess::waitUntilAttached(std::uint16_t port, std::chrono::milliseconds limit) {
    {
        LineClient probe(port);
        if (!probe.connected()) return false;
    }
    return process_.waitForLine("   Garbage: deleting client ", limit).has_value();
}

}  // namespace zel::test
