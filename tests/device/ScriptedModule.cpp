/*
 * Plays the module's side of a HID connection over a Unix socket in a temporary folder. One thread
 * polls for a wake-up, new connections and requests; it records each request, passes it to the
 * script and sends back the answers, filled up to the report length. Tests call in from other
 * threads, so the request list, script, connection and counters are shared under one mutex, and a
 * condition variable announces new requests and connections.
 */
#include "device/ScriptedModule.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zel::test {

// Only ever lengthens: {0xF1} with length 37 becomes F1 and 36 zeros, while longer input comes
// back uncut.
Bytes padded(Bytes leading, std::size_t length) {
    if (leading.size() < length) leading.resize(length, 0);
    return leading;
}

ScriptedModule::ScriptedModule(std::uint16_t reportLength, Script script)
    : reportLength_(reportLength), script_(std::move(script)) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array. The
    // unique folder keeps modules running side by side apart.
    char pattern[] = "/tmp/zel-module-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    socketPath_ = folder_ + "/hidraw0";

    // This socket type keeps message borders, so one send arrives as one whole report.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    // Listening begins before the constructor returns, so a port can connect even before the
    // thread first accepts.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        throw std::runtime_error("cannot serve " + socketPath_);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because run() uses both descriptors at once.
    thread_ = std::thread([this] { run(); });
}

ScriptedModule::~ScriptedModule() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    // The thread polls without a limit and needs this to wake. The counter is not read back, so
    // poll keeps returning until stopping_ is seen.
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    // Joined before anything is closed, so that the thread cannot use a closed descriptor. The
    // socket file then goes before the folder, as rmdir takes only an empty one.
    thread_.join();
    if (connectionFd_ >= 0) ::close(connectionFd_);
    ::close(listenFd_);
    ::close(wakeFd_);
    ::unlink(socketPath_.c_str());
    ::rmdir(folder_.c_str());
}

std::unique_ptr<HidDeviceInfo> ScriptedModule::device(std::uint16_t productId) const {
    auto device = std::make_unique<HidDeviceInfo>();
    device->manufacturer = "ORVANT INC";
    device->product = productId == 1 ? "ZEL-COR-20x2 Flasher" : "ZEL-COR-20x2";
    device->vendorId = 0x04D8;
    device->productId = productId;
    // The socket stands in for the device node that the port opens.
    device->devicePath = socketPath_;
    device->capabilities.inputReportLength = reportLength_;
    device->capabilities.outputReportLength = reportLength_;
    return device;
}

std::unique_ptr<HidPort> ScriptedModule::openPort(std::uint16_t productId) const {
    return std::make_unique<HidPort>(device(productId));
}

// Applies from the next request on: one being served holds the lock until its answers are sent.
void ScriptedModule::setScript(Script script) {
    std::lock_guard<std::mutex> hold(mutex_);
    script_ = std::move(script);
}

// Works once. The connection is accepted and counted, then closed at once.
void ScriptedModule::hangUpNextConnection() {
    std::lock_guard<std::mutex> hold(mutex_);
    hangUpNext_ = true;
}

// The listening socket stays open, so a port can connect again afterwards.
void ScriptedModule::hangUp() {
    std::lock_guard<std::mutex> hold(mutex_);
    // The module thread sees the end and closes the descriptor itself.
    if (connectionFd_ >= 0) ::shutdown(connectionFd_, SHUT_RDWR);
}

// Without a connection the report is dropped. The lock keeps the descriptor from being closed or
// replaced during the send.
void ScriptedModule::send(const Bytes& report) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (connectionFd_ >= 0) sendPadded(connectionFd_, report);
}

std::vector<Bytes> ScriptedModule::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

void ScriptedModule::clearRequests() {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.clear();
}

// Counts from the last clearRequests() and returns false when the limit runs out.
bool ScriptedModule::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] { return requests_.size() >= count; });
}

// The condition runs with the mutex held, so it must use the list it is given; calling requests()
// from it would lock the same mutex twice.
bool ScriptedModule::waitUntil(const std::function<bool(const std::vector<Bytes>&)>& condition,
                               std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] { return condition(requests_); });
}

int ScriptedModule::connectionsAccepted() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return accepted_;
}

bool ScriptedModule::waitForConnections(int count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] { return accepted_ >= count; });
}

void ScriptedModule::run() {
    for (;;) {
        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {connectionFd_, POLLIN, 0}};
        // Without a connection the third entry is left out of the poll.
        int count = connectionFd_ >= 0 ? 3 : 2;
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) continue;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (stopping_) return;
        }
        if (fds[1].revents & POLLIN) acceptConnection();
        // A hang-up or error also leads to serveRequest(), where the failing receive closes the
        // connection.
        if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) serveRequest();
    }
}

void ScriptedModule::acceptConnection() {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    ++accepted_;
    if (hangUpNext_) {
        hangUpNext_ = false;
        ::close(fd);
    } else {
        // One connection is served at a time; a new one replaces the old.
        if (connectionFd_ >= 0) ::close(connectionFd_);
        connectionFd_ = fd;
    }
    changed_.notify_all();
}

void ScriptedModule::serveRequest() {
    std::uint8_t buffer[256];
    ssize_t length = ::recv(connectionFd_, buffer, sizeof buffer, 0);
    std::lock_guard<std::mutex> hold(mutex_);
    if (length <= 0) {  // the port closed its end
        ::close(connectionFd_);
        // Makes run() go back to polling two descriptors.
        connectionFd_ = -1;
        return;
    }
    Bytes request(buffer, buffer + length);
    requests_.push_back(request);
    // Waiters wake here but need the mutex, which is held to the end of this method. When
    // waitForRequests() sees this request, the script's answers have therefore already been sent.
    changed_.notify_all();
    // An empty script makes a module that records requests and stays silent.
    if (!script_) return;
    // The script may return several answers or none. It runs under the mutex, so it must not call
    // this object's locking methods.
    for (const Bytes& answer : script_(request)) sendPadded(connectionFd_, answer);
}

void ScriptedModule::sendPadded(int fd, const Bytes& report) {
    // Every report goes out at full length. MSG_NOSIGNAL turns a send to a closed port into an
    // error instead of a signal that would end the test program.
    Bytes whole = padded(report, reportLength_);
    ::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
}

}  // namespace zel::test
