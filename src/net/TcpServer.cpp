#include "net/TcpServer.h"



#include "net/TcpLineClient.h"

namespace zel {

TcpServer::TcpServer(LineService& service, std::uint16_t port, const std::string& listenAddress, int maxClients,
                     ClientOutputLimits limits, LineEcho echo)
    : TcpServer(service, std::make_unique<ListeningSocket>(port, listenAddress), maxClients, limits, echo) {}

TcpServer::TcpServer(LineService& service, std::unique_ptr<ListeningSocket> listening, int maxClients,
                     ClientOutputLimits limits, LineEcho echo)
    : hub_(std::make_unique<LineHub>(service, loop_.context(), LineHubSettings{maxClients, limits, echo})),
      listener_(std::make_unique<TcpListener>(*hub_, std::move(listening))) {
    loop_.start();
    listener_->start();
}

TcpServer::~TcpServer() { shutDown(); }

void TcpServer::stopLoop() {
    if (hub_) hub_->close();
    loop_.stop();
}

void TcpServer::shutDown() {
    if (!hub_) return;
    // The loop first: afterwards nothing runs beside this thread, and the
    // listener, the clients and the hub go in order without a lock.
    stopLoop();
    listener_->close();
    hub_.reset();
}

void TcpServer::sendToAll(const std::string& text) {
    if (hub_) hub_->sendToAll(text);
}

}  // namespace zel
