#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/ClientCollector.h"
#include "net/ClientConnection.h"
#include "net/ClientWriter.h"
#include "net/ServerCore.h"
#include "runtime/LineService.h"
#include "runtime/WorkerThread.h"

namespace zel {

// Listens on one TCP port, greets every client with the service's state,
// hands every line a client sends to the service and sends every line the
// service produces to all clients. Its own thread accepts clients.
class TcpServer final : public WorkerThread, public ServerLink {
public:
    static constexpr int kDefaultMaxClients = 256;

    // Listens on `listenAddress`:`port` (port 0 picks a free one), attaches
    // itself to the service and starts accepting. When the port cannot be
    // bound the server lives on without accepting anyone (failure() says why).
    TcpServer(LineService& service, std::uint16_t port, const std::string& listenAddress = "127.0.0.1",
              int maxClients = kDefaultMaxClients, ClientOutputLimits limits = {}, LineEcho echo = LineEcho::On);
    // The same on a socket made beforehand, by an owner that has to know that
    // the port can be bound before it readies the service.
    TcpServer(LineService& service, std::unique_ptr<ListeningSocket> listening, int maxClients = kDefaultMaxClients,
              ClientOutputLimits limits = {}, LineEcho echo = LineEcho::On);
    // Detaches from the service, ends the command in progress, then stops the
    // collector, the accept thread and every client, each within 5000 ms.
    ~TcpServer() override;

    bool isListening() const { return core_->listening().isListening(); }
    // Why it is not listening; empty while it listens.
    const std::string& failure() const { return core_->listening().failure(); }
    // The bound port; 0 when not listening.
    std::uint16_t port() const { return core_->listening().boundPort(); }
    // Connected clients not yet collected.
    int clientCount() { return core_->liveClientCount(); }

    // The text and "\r\n" to every client, in connection order. Only queues:
    // it never waits for a client that does not read.
    void sendToAll(const std::string& text) override { core_->sendToAll(text); }

    // Serves an already connected stream socket (one end of a socket pair
    // whose other end a gateway such as the web panel relays) exactly like an
    // accepted TCP client: greeted, counted against the client limit, its
    // lines taking their turn, dropped when it holds back too much output.
    // False (and the socket closed) when it was refused.
    bool adoptConnection(FileDescriptor socket, const std::string& name);

protected:
    void run() override;

private:
    LineService& service_;
    const std::shared_ptr<ServerCore> core_;
    ClientCollector collector_;
};

}  // namespace zel
