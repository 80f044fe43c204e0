/*
 * Queues lines for one client and sends them without blocking. sendLine first tries the socket
 * itself; if bytes remain, it wakes the writer thread, whose loop flushes again when poll reports
 * room. The queue, its sent offset and the time of last progress are shared under mutex_, which
 * the methods ending in Locked expect to be held. Stop requests, drops and new output reach the
 * sleeping thread through an eventfd.
 */
#include "net/ClientWriter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "runtime/DebugLog.h"

namespace zel {
namespace {

// Sent bytes are cut off the front of the queue once they are this many and half of it.
constexpr std::size_t kCompactAfter = std::size_t{64} * 1024;
constexpr int kPollWithoutWakeUpMs = 10;

}  // namespace

ClientWriter::ClientWriter(SocketConnection& connection, ClientOutputLimits limits)
    : connection_(connection), limits_(limits), wakeUp_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ClientWriter::~ClientWriter() { stop(kStopLimitMs); }

bool ClientWriter::start() {
    stopping_ = false;
    return WorkerThread::start();
}

bool ClientWriter::stop(std::uint32_t limitMs) {
    // Set before the wake: a thread woken first could drain the eventfd, see no stop request and
    // go back to an endless poll.
    stopping_ = true;
    wake();
    return WorkerThread::stop(limitMs);
}

void ClientWriter::wake() {
    std::uint64_t one = 1;
    if (wakeUp_.valid()) {
        [[maybe_unused]] ssize_t written = ::write(wakeUp_.get(), &one, sizeof one);
    }
}

void ClientWriter::drainWakeUps() {
    std::uint64_t count = 0;
    if (wakeUp_.valid()) {
        [[maybe_unused]] ssize_t got = ::read(wakeUp_.get(), &count, sizeof count);
    }
}

std::size_t ClientWriter::pendingBytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pendingLocked();
}

bool ClientWriter::sendLine(std::string_view text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (connection_.status() != 0) return false;
    // The 2 is the line end. With a limit of 1048576 and 1048570 bytes pending, a text of 4 still
    // fits, while one of 5 makes 1048577 and drops the client.
    if (pendingLocked() + text.size() + 2 > limits_.maxPendingBytes) {
        dropLocked("too much output pending");
        return false;
    }
    bool wasIdle = pendingLocked() == 0;
    pending_.append(text).append("\r\n");
    if (!wasIdle) return true;  // the writer is already waiting for room
    // The stall clock starts with the first waiting byte; otherwise the idle time before this line
    // would count as stalling.
    lastProgress_ = Clock::now();
    if (!flushLocked()) return false;
    if (pendingLocked() > 0) wake();
    return true;
}

bool ClientWriter::flushLocked() {
    while (sent_ < pending_.size()) {
        int taken = connection_.sendAvailable(pending_.data() + sent_, pending_.size() - sent_);
        if (taken < 0) {
            pending_.clear();
            sent_ = 0;
            return false;
        }
        if (taken == 0) break;
        sent_ += static_cast<std::size_t>(taken);
        lastProgress_ = Clock::now();
    }
    if (sent_ == pending_.size()) {
        pending_.clear();
        sent_ = 0;
    } else if (sent_ >= kCompactAfter && sent_ * 2 >= pending_.size()) {
        // Erasing moves the unsent rest to the front. As at least half is sent, the move never
        // copies more than was sent: with 65536 of 131072 bytes sent, it moves 65536.
        pending_.erase(0, sent_);
        sent_ = 0;
    }
    return true;
}

void ClientWriter::dropLocked(const char* reason) {
    DebugLog::print(0, "CLIENT %s dropped: %s (%zu bytes pending)\n", connection_.name().c_str(), reason,
                    pendingLocked());
    pending_.clear();
    sent_ = 0;
    connection_.close();
    wake();
}

void ClientWriter::run() {
    while (running() && !stopping_ && connection_.status() == 0) {
        bool waiting = false;
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!flushLocked()) break;
            if (pendingLocked() > 0) {
                auto stalled = Clock::now() - lastProgress_;
                if (stalled >= limits_.stallLimit) {
                    dropLocked("it has taken nothing for too long");
                    break;
                }
                // Rounded up, because 0.6 ms left cut down to 0 would make poll return at once and
                // the loop spin until the limit.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(limits_.stallLimit - stalled);
                waiting = true;
                timeoutMs = static_cast<int>(left.count());
            }
        }
        // Without a wake-up descriptor nothing could interrupt the wait: look
        // at the queue and the stop request every few milliseconds instead.
        if (!wakeUp_.valid() && (timeoutMs < 0 || timeoutMs > kPollWithoutWakeUpMs)) timeoutMs = kPollWithoutWakeUpMs;
        // The socket is watched only while output waits for room; a close or a
        // new line arrives through the wake-up.
        pollfd waits[2] = {{waiting ? connection_.handle() : -1, POLLOUT, 0}, {wakeUp_.get(), POLLIN, 0}};
        ::poll(waits, 2, timeoutMs);
        // An eventfd stays readable until it is read, so without this every later poll would
        // return immediately.
        if (waits[1].revents != 0) drainWakeUps();
    }
}

}  // namespace zel
