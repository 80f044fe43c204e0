#include "zelpanel/PanelConnection.h"

#include "net/SocketConnection.h"
#include "zelpanel/LineQueue.h"

namespace zel {

PanelConnection::PanelConnection(LineQueue& queue) : queue_(queue) {}

PanelConnection::~PanelConnection() { closeAndStop(); }

void PanelConnection::closeAndStop() {
    closing_ = true;
    if (socket_) socket_->close();
    stop(kStopLimitMs);
}

void PanelConnection::open(const std::string& host, int port) {
    // The reader must not see the socket change under it.
    closeAndStop();
    socket_.reset();
    socket_ = SocketConnection::connectTo(host, port);
}

bool PanelConnection::start() {
    if (!socket_) return false;
    closing_ = false;
    return WorkerThread::start();
}

bool PanelConnection::isConnected() const { return socket_ && socket_->status() != -1; }

void PanelConnection::sendLine(const std::string& text) {
    if (socket_) socket_->writeLine(text);
}

void PanelConnection::run() {
    std::string line;
    while (running()) {
        // The read waits until a line, a hang-up or a close by the owner ends it.
        int length = socket_->readLine(line, SocketConnection::kLineCapacity);
        if (length < 0) {
            socket_->close();
            // Once broken there is nothing more to read: "disconnected" goes out
            // once and the reader ends.
            if (!closing_) queue_.enqueueLine(kDisconnected);
            return;
        }
        if (length > 0) queue_.enqueueLine(line);
    }
}

}  // namespace zel
