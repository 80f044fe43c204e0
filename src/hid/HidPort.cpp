#include "hid/HidPort.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hid/DeviceReader.h"
#include "hid/EventSignal.h"
#include "hid/HidDeviceOpen.h"
#include "hid/ReaderParking.h"
#include "hid/ReportQueue.h"
#include "hid/UniqueFd.h"
#include "runtime/DebugLog.h"
#include "runtime/ThreadName.h"

namespace zel {
namespace {

std::string byteTrace(std::string head, const std::uint8_t* bytes, std::size_t count) {
    char hex[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        head += hex;
    }
    head += '\n';
    return head;
}

// "TX[24]:" or "RX[3]:": the head of a byte trace.
std::string traceHead(char direction, int count) {
    return std::string(1, direction) + "X[" + std::to_string(count) + "]:";
}

// What a wait on the device and the wake-up descriptors ended with.
enum class DeviceEvent { Readable, Closing, Parking, Ended, Nothing };

// Waits for the device, the close (`wakeFd`) and, for the reader, a request to
// stand aside (`parkFd`, -1 for none).
DeviceEvent waitForDevice(int wakeFd, int parkFd, int deviceFd, int timeoutMs) {
    pollfd fds[3] = {{wakeFd, POLLIN, 0}, {deviceFd, POLLIN, 0}, {parkFd, POLLIN, 0}};
    int ready = ::poll(fds, parkFd >= 0 ? 3 : 2, timeoutMs);
    if (ready < 0) return errno == EINTR ? DeviceEvent::Nothing : DeviceEvent::Ended;
    if (ready == 0) return DeviceEvent::Nothing;
    if (fds[0].revents != 0) return DeviceEvent::Closing;
    if (fds[2].revents != 0) return DeviceEvent::Parking;
    if ((fds[1].revents & POLLIN) != 0) return DeviceEvent::Readable;
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return DeviceEvent::Ended;
    return DeviceEvent::Nothing;
}

// True when a read of `fd` would not block now.
bool stillReadable(int fd) {
    pollfd probe{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&probe, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

struct HidPort::Impl {
    std::unique_ptr<HidDeviceInfo> device;
    // Kept by the reader once its delivery thread runs: open() returns only then,
    // so a port that is open has both its threads.
    std::shared_ptr<std::promise<void>> readerReady;

    std::mutex lifecycleMutex;  // serialises open and close
    std::mutex writeMutex;      // a write in progress keeps the descriptor alive
    UniqueFd deviceFd;
    bool isSocket = false;
    UniqueFd wakeFd;
    std::atomic<bool> open{false};

    ReportQueue queue;

    // One thread at a time reads the device: the reader, or a thread that waits
    // for its answer (readWhileWaiting). Whoever holds it is the only one that
    // queues, which keeps the queue in the device's order. Made by open; the
    // descriptor is closed only under it.
    std::mutex readTurn;
    std::unique_ptr<DeviceReader> deviceReader;
    ReaderParking parking;

    // Held for the whole of a delivery, so that clearing the listener waits for it.
    // Recursive: a listener may clear itself from inside onReport.
    std::recursive_mutex listenerMutex;
    ReportListener* listener = nullptr;

    // Hands the leading answers of `batch` to the listener on the thread that
    // read them (the reader, or the waiting thread itself) and removes them
    // from it, so no wake-up of the delivery thread comes first.
    //
    // An answer may overtake nothing. Were a key report still queued or in
    // delivery, an answer taken first would become the waiter's last report
    // before the key did, and the client asking for the transfer could hear
    // its result before an earlier "notify key". So answers go this way only
    // when every earlier report has been handed on; from the first report the
    // listener declines, the rest of the batch is queued behind it as always.
    //
    // The reader must never wait here: with tracing on, the trace lines are
    // written by the delivery thread as before, and when the listener is being
    // set or cleared just now the reports are simply queued.
    void handOverAnswers(std::vector<ReceivedReport>& batch) {
        if (batch.empty() || DebugLog::wouldPrint(1) || !queue.allHandedOn()) return;
        // Held while the listener takes an answer, as for a delivery, so that
        // clearing the listener waits for it.
        std::unique_lock<std::recursive_mutex> guard(listenerMutex, std::try_to_lock);
        if (!guard.owns_lock() || listener == nullptr || !open) return;
        std::size_t taken = 0;
        while (taken < batch.size() && listener->takeAnswerNow(batch[taken].report)) ++taken;
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(taken));
    }

    // Waits up to `sliceMs` for the device and reads what it has into `batch`.
    // A socket is waited for in the receive itself (one system call per answer).
    DeviceEvent readForAnswer(std::vector<ReceivedReport>& batch, int sliceMs) {
        if (deviceReader->canWaitInReceive()) {
            switch (deviceReader->receiveWaiting(batch, sliceMs)) {
                case DeviceReader::Waited::Read: return DeviceEvent::Readable;
                case DeviceReader::Waited::NothingYet: return DeviceEvent::Nothing;
                case DeviceReader::Waited::Ended: return DeviceEvent::Ended;
            }
        }
        DeviceEvent event = waitForDevice(wakeFd.get(), -1, deviceFd.get(), sliceMs);
        if (event != DeviceEvent::Readable) return event;
        return deviceReader->readAvailable(batch) ? DeviceEvent::Readable : DeviceEvent::Ended;
    }

    // The reads of a waiting thread (readWhileWaiting), under the read turn.
    // True when the reader is needed back at once: the wait is not over, or the
    // device has ended. A close ends a socket's receive by shutting it down and
    // a hidraw node's poll through the wake-up descriptor.
    bool readUntilSettled(const std::function<bool()>& settled, std::chrono::steady_clock::time_point deadline) {
        std::lock_guard<std::mutex> turn(readTurn);
        if (!open || !deviceReader || !wakeFd.valid()) return !settled();
        std::vector<ReceivedReport> batch;
        while (!settled()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !open) return true;
            // A wait that ends other than by a report (given up by its owner) is
            // noticed within this slice.
            int slice = static_cast<int>(std::min<std::int64_t>(left.count(), HidPort::kSettledCheckMs));
            DeviceEvent event = readForAnswer(batch, slice);
            if (event == DeviceEvent::Closing) return true;
            handOverAnswers(batch);
            // Something queued: an answer behind it reaches the wait through the
            // delivery thread, which this thread would not notice while reading.
            if (!batch.empty()) {
                queue.push(batch);
                return event == DeviceEvent::Ended || !settled();
            }
            if (event == DeviceEvent::Ended) return true;
        }
        return false;
    }

    std::uint16_t inputLength() const { return device->capabilities.inputReportLength; }
    std::uint16_t outputLength() const { return device->capabilities.outputReportLength; }
};

// ---- ReportListener -------------------------------------------------------

ReportListener::ReportListener(HidPort* port) : port_(port) { attachToPort(); }

void ReportListener::attachToPort() {
    if (HidPort* port = port_.load()) port->setListener(this);
}

ReportListener::~ReportListener() { detachFromPort(); }

bool ReportListener::takeAnswerNow(const ReportBuffer&) { return false; }

void ReportListener::onDeviceEnded() {}

void ReportListener::detachFromPort() {
    if (HidPort* port = port_.load()) port->removeListener(this);
}

void ReportListener::replacePort(HidPort* port) {
    detachFromPort();
    port_ = port;
    attachToPort();
}

void ReportListener::closePort() {
    if (HidPort* port = port_.load()) port->close();
}

void ReportListener::reopenPort() {
    if (HidPort* port = port_.load()) port->open();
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
    if (!impl_->wakeFd.valid()) impl_->wakeFd.reset(makeEventSignal());
    int wakeError = impl_->wakeFd.valid() ? 0 : errno;
    impl_->parking.makeSignal();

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
        std::lock_guard<std::mutex> turn(impl_->readTurn);
        std::lock_guard<std::mutex> writers(impl_->writeMutex);
        impl_->deviceFd = std::move(opened.fd);
        impl_->isSocket = opened.isSocket;
        impl_->deviceReader.reset();
        if (impl_->deviceFd.valid() && impl_->inputLength() > 0) {
            impl_->deviceReader = std::make_unique<DeviceReader>(impl_->deviceFd.get(), impl_->isSocket,
                                                                 impl_->inputLength());
        }
    }
    impl_->open = true;
    // Without a wake-up descriptor close could not interrupt the reader: run none.
    if (!impl_->wakeFd.valid()) return;
    // A reader that an earlier close gave up on gets the stop limit once more.
    if (!finished()) {
        if (!stop(kStopLimitMs)) {
            DebugLog::print(0, "READO: the previous reader of %s has not ended: no reports are read\n", path.c_str());
            return;
        }
        takeEventSignal(impl_->wakeFd.get());  // it was left set for that reader
    }
    impl_->queue.reset();
    // Each reader keeps the promise it was started with, so an open never waits on another's.
    auto ready = std::make_shared<std::promise<void>>();
    impl_->readerReady = ready;
    std::future<void> started = ready->get_future();
    if (start()) started.wait();
}

void HidPort::close() {
    std::lock_guard<std::mutex> lifecycle(impl_->lifecycleMutex);
    impl_->open = false;
    impl_->parking.wakeForClose();
    impl_->queue.close();
    if (impl_->wakeFd.valid()) raiseEventSignal(impl_->wakeFd.get());
    // Shutting a socket down also releases a writer blocked on a full socket.
    if (impl_->isSocket && impl_->deviceFd.valid()) ::shutdown(impl_->deviceFd.get(), SHUT_RDWR);
    stop(kStopLimitMs);
    {
        // A waiting thread that reads the device has seen the wake-up and lets go.
        std::lock_guard<std::mutex> turn(impl_->readTurn);
        std::lock_guard<std::mutex> writers(impl_->writeMutex);
        impl_->deviceReader.reset();
        impl_->deviceFd.reset();
    }
    // A reader abandoned by stop must still find the wake-up set when it gets back.
    if (finished() && impl_->wakeFd.valid()) takeEventSignal(impl_->wakeFd.get());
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
        std::string head = ok ? traceHead('T', static_cast<int>(written))
                              : "TX[ERR=" + std::to_string(error) + "(" + std::to_string(length) + ")]:";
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

// The reader: waits in poll() on the device and the wake-up descriptor, takes
// every whole report the device has ready and queues them for the delivery
// thread, which it runs alongside. A hang-up or a failed read ends the reading;
// the reports read before it are still delivered, and the port counts as
// finished only then. Nothing comes from that descriptor again until the owner
// reopens the port.
void HidPort::run() {
    nameThisThread("hid-reader");
    std::shared_ptr<std::promise<void>> ready = impl_->readerReady;
    std::thread delivery;
    try {
        delivery = std::thread([this] {
            nameThisThread("hid-delivery");
            deliverQueued();
        });
    } catch (const std::system_error& error) {
        DebugLog::print(0, "READO: Cannot start the delivery thread: %s\n", error.what());
        ready->set_value();
        return;
    }
    ready->set_value();
    bool deviceEnded = readReports();
    impl_->queue.endInput();
    delivery.join();
    // Told only now, so that the listener has every report read before the end.
    if (deviceEnded) tellDeviceEnded();
}

void HidPort::tellDeviceEnded() {
    std::lock_guard<std::recursive_mutex> guard(impl_->listenerMutex);
    if (!impl_->open) return;  // the owner closes the port anyway
    DebugLog::print(1, "READO: the device has ended\n");
    if (impl_->listener != nullptr) impl_->listener->onDeviceEnded();
}

bool HidPort::readReports() {
    const int deviceFd = impl_->deviceFd.get();
    const int wakeFd = impl_->wakeFd.get();
    const std::size_t length = impl_->inputLength();
    if (deviceFd < 0 || length == 0) {
        // Nothing to read: wait for the close only.
        pollfd wake{wakeFd, POLLIN, 0};
        while (running() && impl_->open && ::poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
        return false;
    }

    std::vector<ReceivedReport> batch;
    while (running() && impl_->open) {
        DeviceEvent event = waitForDevice(wakeFd, impl_->parking.signalFd(), deviceFd, -1);
        if (event == DeviceEvent::Closing) return false;
        if (event == DeviceEvent::Ended) return impl_->open;
        if (event == DeviceEvent::Parking) impl_->parking.park([this] { return running() && impl_->open; });
        if (event != DeviceEvent::Readable) continue;
        std::lock_guard<std::mutex> turn(impl_->readTurn);
        // A waiting thread may have read what woke us: a read now would block.
        if (!stillReadable(deviceFd)) continue;
        bool more = impl_->deviceReader->readAvailable(batch);
        impl_->handOverAnswers(batch);
        if (!batch.empty() && !impl_->queue.push(batch)) return false;
        if (!more) return impl_->open;  // end of the connection, or the device is gone
    }
    return false;
}

// The thread that waits reads the device itself, so the module's answer wakes
// it directly: handed over by the reader it would cost a second wake-up, which
// on a loaded or idle machine is as long as the module's own round trip. The
// reader meanwhile parks, so that the answer wakes no other thread.
void HidPort::readWhileWaiting(const std::function<bool()>& settled,
                               std::chrono::steady_clock::time_point deadline) {
    impl_->parking.enterRead();
    struct Visit {
        ReaderParking& parking;
        bool readerNeeded = true;
        ~Visit() { parking.leaveRead(readerNeeded); }
    } visit{impl_->parking};
    visit.readerNeeded = impl_->readUntilSettled(settled, deadline);
}

void HidPort::deliverQueued() {
    ReportQueue::Reports taken;
    while (impl_->queue.takeAll(taken)) {
        for (const ReceivedReport& next : taken) deliver(next.report, next.count);
        taken.clear();
    }
}

void HidPort::deliver(const ReportBuffer& report, std::size_t received) {
    if (!impl_->open) return;
    if (DebugLog::wouldPrint(1)) {
        DebugLog::print(1, "%s", byteTrace(traceHead('R', static_cast<int>(received)), report.data(), received).c_str());
    }
    std::lock_guard<std::recursive_mutex> guard(impl_->listenerMutex);
    if (impl_->listener != nullptr) impl_->listener->onReport(report);
}

}  // namespace zel
