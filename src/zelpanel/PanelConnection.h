#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "runtime/WorkerThread.h"

namespace zel {

class LineQueue;
class SocketConnection;

// The panel's one connection to a line server. Its reader thread cuts the
// incoming bytes into lines and hands each non-empty one to the window's
// queue; a connection that breaks is handed over once as the line
// "disconnected". Every call except the reader's own comes from the window's
// thread.
class PanelConnection : public WorkerThread {
public:
    static constexpr const char* kDisconnected = "disconnected";

    explicit PanelConnection(LineQueue& queue);
    // Closes the socket, which wakes a waiting read, then stops the reader.
    ~PanelConnection() override;

    // Replaces any previous socket with a new one connected to `host` (a host
    // name or dotted address) and the low 16 bits of `port`. The new socket
    // stays in place, closed, when the connect fails.
    void open(const std::string& host, int port);
    bool isConnected() const;
    // Sends the text and "\r\n" together; nothing happens without a socket,
    // and a write on a broken connection is lost.
    void sendLine(const std::string& text);

    bool start() override;

protected:
    void run() override;

private:
    void closeAndStop();

    LineQueue& queue_;
    std::unique_ptr<SocketConnection> socket_;
    // Set before the owner closes the socket, so that its own close is not
    // reported as a dropped connection.
    std::atomic<bool> closing_{false};
};

}  // namespace zel
