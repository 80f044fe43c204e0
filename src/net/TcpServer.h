#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/ClientCollector.h"
#include "net/ClientConnection.h"
#include "net/ClientWriter.h"
#include "net/ListeningSocket.h"
#include "net/TurnQueue.h"
#include "runtime/LineService.h"
#include "runtime/LockedList.h"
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
    // bound the server lives on without accepting anyone.
    TcpServer(LineService& service, std::uint16_t port, const std::string& listenAddress = "127.0.0.1",
              int maxClients = kDefaultMaxClients, ClientOutputLimits limits = {});
    // Detaches from the service, then stops the collector, the accept thread
    // and every client, each within 5000 ms.
    ~TcpServer() override;

    bool isListening() const { return listening_->isListening(); }
    // The bound port; 0 when not listening.
    std::uint16_t port() const { return listening_->boundPort(); }
    // Connected clients not yet collected.
    int clientCount();

    // The text and "\r\n" to every client, in connection order. Only queues:
    // it never waits for a client that does not read.
    void sendToAll(const std::string& text) override;
    // A client's reader hands over one non-empty line.
    void onLine(ClientConnection& client, const std::string& line);

    // Serves an already connected stream socket (one end of a socket pair
    // whose other end a gateway such as the web panel relays) exactly like an
    // accepted TCP client: greeted, counted against the client limit, its
    // lines taking their turn, dropped when it holds back too much output.
    // False (and the socket closed) when it was refused.
    bool adoptConnection(FileDescriptor socket, const std::string& name);

protected:
    void run() override;

private:
    friend class ClientCollector;
    void collectFinishedClients();

    void admit(ListeningSocket::Accepted accepted);
    bool admitConnection(FileDescriptor socket, const std::string& name);
    int liveClientCount();

    LineService& service_;
    // Commands and greetings reach the service in arrival order. Shared, so that
    // a reader left waiting for its turn when the server is destroyed (after
    // the stop limit) still finds the queue.
    std::shared_ptr<TurnQueue> serviceTurns_ = std::make_shared<TurnQueue>();
    std::unique_ptr<ListeningSocket> listening_;
    LockedList<ClientConnection> clients_;
    ClientCollector collector_;
    int maxClients_;
    ClientOutputLimits limits_;
};

}  // namespace zel
