#include "net/TcpServer.h"

#include "runtime/DebugLog.h"

namespace zel {

TcpServer::TcpServer(LineService& service, std::uint16_t port, const std::string& listenAddress, int maxClients,
                     ClientOutputLimits limits, LineEcho echo)
    : TcpServer(service, std::make_unique<ListeningSocket>(port, listenAddress), maxClients, limits, echo) {}

TcpServer::TcpServer(LineService& service, std::unique_ptr<ListeningSocket> listening, int maxClients,
                     ClientOutputLimits limits, LineEcho echo)
    : service_(service),
      core_(std::make_shared<ServerCore>(service, std::move(listening), maxClients, limits, echo)),
      collector_(core_) {
    // Attached before the first client can be greeted, so no line produced in
    // between is lost for a client that is already connected.
    service_.setServer(this);
    if (core_->listening().isListening()) start();
    collector_.start();
}

TcpServer::~TcpServer() {
    // setServer waits for a sendToAll in progress, so nothing reaches us afterwards.
    service_.setServer(nullptr);
    collector_.stop(kStopLimitMs);
    core_->listening().close();
    core_->closeClients();
    core_->releaseService();
    stop(kStopLimitMs);

    // Each client is stopped without the list lock held.
    for (ClientConnection* client : core_->takeClients()) {
        if (client->shutDown(kStopLimitMs)) {
            delete client;
        } else {
            // Its thread still runs: freeing the client under it would be worse than keeping it.
            DebugLog::print(0, "   Client %s did not end in time\n", client->name().c_str());
        }
    }
}

bool TcpServer::adoptConnection(FileDescriptor socket, const std::string& name) {
    return core_->admitConnection(std::move(socket), name);
}

// Works on the core it holds: an accept thread left running after the stop
// limit never touches the server that gave it up.
void TcpServer::run() {
    std::shared_ptr<ServerCore> core = core_;
    core->acceptClients();
}

}  // namespace zel
