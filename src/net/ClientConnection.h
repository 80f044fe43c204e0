#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/ClientWriter.h"
#include "net/SocketConnection.h"
#include "runtime/WorkerThread.h"

namespace zel {

class ServerCore;

// One accepted client: its thread reads the client's lines and hands each
// non-empty one to the server; its writer sends the lines queued for it.
class ClientConnection : public WorkerThread {
public:
    ClientConnection(std::unique_ptr<SocketConnection> connection, std::shared_ptr<ServerCore> core,
                     ClientOutputLimits limits);
    // Closes the connection and stops both threads (5000 ms each).
    ~ClientConnection() override;

    // Starts the writer, then the reader; false when either could not start.
    bool start() override;
    // After a failed start: stops what did start and marks the client done.
    void abandonStart();
    // Closes the connection and stops both threads; true when both have ended.
    bool shutDown(std::uint32_t limitMs);

    // Queues one line (text and "\r\n") without waiting for the peer.
    bool sendLine(std::string_view text);
    // Closes the connection; the reader and the writer end at once.
    void close();

    // Set as the reader's very last act: the collector may delete the client.
    bool done() const { return done_.load(); }
    const std::string& name() const { return connection_->name(); }
    SocketConnection& connection() { return *connection_; }
    std::size_t pendingBytes() const { return writer_.pendingBytes(); }

protected:
    void run() override;

private:
    std::unique_ptr<SocketConnection> connection_;
    const std::shared_ptr<ServerCore> core_;
    ClientWriter writer_;
    std::atomic<bool> done_{false};
};

}  // namespace zel
