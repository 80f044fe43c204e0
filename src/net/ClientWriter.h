#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/FileDescriptor.h"
#include "net/SocketConnection.h"
#include "runtime/WorkerThread.h"

namespace zel {

// How much a client that stops reading may hold back before it is dropped.
struct ClientOutputLimits {
    // Output waiting for the client beyond what its socket has taken.
    std::size_t maxPendingBytes = std::size_t{1} << 20;
    // Time for which waiting output may go without the client taking a byte.
    std::chrono::milliseconds stallLimit{5000};
};

// The outgoing side of one client: lines are appended to a queue, which is
// sent with non-blocking sends, first by the appending thread and, when the
// socket is full, by this writer thread as the client takes the data. So
// appending never waits for a slow peer. A client that exceeds its limits
// is dropped: its connection is closed and what was queued is discarded.
class ClientWriter final : public WorkerThread {
public:
    ClientWriter(SocketConnection& connection, ClientOutputLimits limits);
    ~ClientWriter() override;

    bool start() override;
    // Wakes the writer, then waits for it to end.
    bool stop(std::uint32_t limitMs) override;

    // Appends the text and "\r\n" as one whole line. False when the connection
    // is closed or has just been dropped for holding back too much.
    bool sendLine(std::string_view text);
    // Bytes queued that the socket has not taken yet.
    std::size_t pendingBytes() const;
    // Makes the writer look at its connection again (for example after a close).
    void wake();

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;

    // Sends what the socket takes now. False when the connection failed.
    bool flushLocked();
    void dropLocked(const char* reason);
    std::size_t pendingLocked() const { return pending_.size() - sent_; }
    void drainWakeUps();

    SocketConnection& connection_;
    ClientOutputLimits limits_;
    FileDescriptor wakeUp_;  // an eventfd
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::string pending_;
    std::size_t sent_ = 0;          // leading bytes of pending_ already sent
    Clock::time_point lastProgress_;  // last time the client took a byte or had nothing waiting
};

}  // namespace zel
