#include "hid/HidPort.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hid/HidDeviceOpen.h"
#include "hid/UniqueFd.h"
#include "runtime/DebugLog.h"

namespace zel {
namespace {

// Reads longer than this are not delivered, as the module's reports never are.
constexpr std::size_t kLongestDeliveredRead = 99;

std::string byteTrace(std::string head, const std::uint8_t* bytes, std::size_t count) {
    char hex[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        head += hex;
    }
    head += '\n';
    return head;
}

std::string format(const char* fmt, int a, int b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

void signalWake(int wakeFd) {
    std::uint64_t one = 1;
    while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drainWake(int wakeFd) {
    std::uint64_t count = 0;
    while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace

struct HidPort::Impl {
    std::unique_ptr<HidDeviceInfo> device;

    std::mutex lifecycleMutex;  // serialises open and close
    std::mutex writeMutex;      // a write in progress keeps the descriptor alive
    UniqueFd deviceFd;
    bool isSocket = false;
    UniqueFd wakeFd;
    std::atomic<bool> open{false};

    // Held for the whole of a delivery, so that clearing the listener waits for it.
    // Recursive: a listener may clear itself from inside onReport.
    std::recursive_mutex listenerMutex;
    ReportListener* listener = nullptr;

    std::uint16_t inputLength() const { return device->capabilities.inputReportLength; }
    std::uint16_t outputLength() const { return device->capabilities.outputReportLength; }
};

// ---- ReportListener -------------------------------------------------------

ReportListener::ReportListener(HidPort* port) : port_(port) { attachToPort(); }

void ReportListener::attachToPort() {
    if (port_ != nullptr) port_->setListener(this);
}

ReportListener::~ReportListener() { detachFromPort(); }

void ReportListener::detachFromPort() {
    if (port_ != nullptr) port_->removeListener(this);
}

void ReportListener::closePort() {
    if (port_ != nullptr) port_->close();
}

void ReportListener::reopenPort() {
    if (port_ != nullptr) port_->open();
}

// ---- HidPort --------------------------------------------------------------

HidPort::HidPort(std::unique_ptr<HidDeviceInfo> device) : impl_(std::make_unique<Impl>()) {
    impl_->device = device ? std::move(device) : std::make_unique<HidDeviceInfo>();
    open();
}

HidPort::~HidPort() { close(); }

void HidPort::open() {
    std::lock_guard<std::mutex> lifecycle(impl_->lifecycleMutex);
    if (impl_->open) return;
    const std::string& path = impl_->device->devicePath;

    OpenedHidDevice opened = openHidDevice(path);
    if (!impl_->wakeFd.valid()) impl_->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    int wakeError = impl_->wakeFd.valid() ? 0 : errno;

    // One descriptor serves as both the write and the read channel: a second
    // connection to the virtual module would pile up copies of every input report.
    if (!opened.fd.valid()) {
        DebugLog::print(0, "WRITE: Cannot open port %s error=%d\r\n", path.c_str(), opened.error);
        DebugLog::print(0, "READO: Cannot open port %s error=%d\r\n", path.c_str(), opened.error);
    } else {
        DebugLog::print(1, "WRITE: Port %s opened\r\n", path.c_str());
        DebugLog::print(1, "READO: Port %s opened\r\n", path.c_str());
        DebugLog::print(1, "CreateEvent: %d\n", wakeError);
    }
    {
        std::lock_guard<std::mutex> writers(impl_->writeMutex);
        impl_->deviceFd = std::move(opened.fd);
        impl_->isSocket = opened.isSocket;
    }
    impl_->open = true;
    // Without a wake-up descriptor close could not interrupt the reader: run none.
    if (impl_->wakeFd.valid()) start();
}

void HidPort::close() {
    std::lock_guard<std::mutex> lifecycle(impl_->lifecycleMutex);
    impl_->open = false;
    if (impl_->wakeFd.valid()) signalWake(impl_->wakeFd.get());
    // Shutting a socket down also releases a writer blocked on a full socket.
    if (impl_->isSocket && impl_->deviceFd.valid()) ::shutdown(impl_->deviceFd.get(), SHUT_RDWR);
    stop(kStopLimitMs);
    {
        std::lock_guard<std::mutex> writers(impl_->writeMutex);
        impl_->deviceFd.reset();
    }
    // A reader abandoned by stop must still find the wake-up set when it gets back.
    if (finished() && impl_->wakeFd.valid()) drainWake(impl_->wakeFd.get());
}

bool HidPort::write(const ReportBuffer& report) {
    const std::size_t length = impl_->outputLength();
    std::vector<std::uint8_t> block(length, 0);
    int error = 0;
    ssize_t written = -1;
    if (report.length() > length || length == 0) {
        error = EMSGSIZE;  // never cut a report short, never write past the block
    } else {
        std::copy_n(report.data(), report.length(), block.begin());
        std::lock_guard<std::mutex> writers(impl_->writeMutex);
        int fd = impl_->deviceFd.get();
        if (fd < 0) {
            error = EBADF;
        } else {
            do {
                written = impl_->isSocket ? ::send(fd, block.data(), length, MSG_NOSIGNAL)
                                          : ::write(fd, block.data(), length);
            } while (written < 0 && errno == EINTR);
            if (written < 0) error = errno;
        }
    }
    bool ok = written >= 0 && static_cast<std::size_t>(written) == length;
    if (!ok && error == 0) error = EIO;  // a partial write
    if (DebugLog::traceEnabled()) {
        std::string head = ok ? format("TX[%d]:", static_cast<int>(written))
                              : format("TX[ERR=%d(%d)]:", error, static_cast<int>(length));
        if (error == EMSGSIZE) {
            DebugLog::print(1, "%s", byteTrace(head, report.data(), report.length()).c_str());
        } else {
            DebugLog::print(1, "%s", byteTrace(head, block.data(), block.size()).c_str());
        }
    }
    return ok;
}

void HidPort::setListener(ReportListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(impl_->listenerMutex);
    impl_->listener = listener;
}

void HidPort::removeListener(ReportListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(impl_->listenerMutex);
    if (impl_->listener == listener) impl_->listener = nullptr;
}

const HidDeviceInfo& HidPort::deviceInfo() const { return *impl_->device; }

bool HidPort::isOpen() const { return impl_->open; }

// The reader: waits in poll() on the device and the wake-up descriptor, takes one
// whole report per read and hands it on at once. A hang-up or a failed read ends
// it; nothing comes from that descriptor again until the owner reopens the port.
void HidPort::run() {
    const int deviceFd = impl_->deviceFd.get();
    const int wakeFd = impl_->wakeFd.get();
    const std::size_t length = impl_->inputLength();
    const bool watchDevice = deviceFd >= 0 && length > 0;
    std::vector<std::uint8_t> readBuffer(std::max<std::size_t>(length, 1));

    while (running() && impl_->open) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {deviceFd, POLLIN, 0}};
        int ready = ::poll(fds, watchDevice ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;  // close
        if ((fds[1].revents & POLLIN) == 0) {
            if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
            continue;
        }
        ssize_t count = impl_->isSocket ? ::recv(deviceFd, readBuffer.data(), length, MSG_TRUNC)
                                        : ::read(deviceFd, readBuffer.data(), length);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;  // end of the connection, or the device is gone
        deliver(readBuffer.data(), static_cast<std::size_t>(count));
    }
}

void HidPort::deliver(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t length = impl_->inputLength();
    // A packet longer than one report was cut by the read: drop it rather than
    // hand on a truncated report.
    if (count > length || count > kLongestDeliveredRead || !impl_->open) return;
    if (DebugLog::wouldPrint(1)) {
        DebugLog::print(1, "%s", byteTrace(format("RX[%d]:", static_cast<int>(count)), bytes, count).c_str());
    }
    // One read is one report; a short one is completed with zeros.
    ReportBuffer report(length);
    std::copy_n(bytes, count, report.data());
    std::lock_guard<std::recursive_mutex> guard(impl_->listenerMutex);
    if (impl_->listener != nullptr) impl_->listener->onReport(report);
}

}  // namespace zel
