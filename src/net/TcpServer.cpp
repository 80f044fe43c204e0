#include "net/TcpServer.h"

#include <future>

#include <boost/asio/post.hpp>

#include "net/TcpLineClient.h"

namespace zel {

TcpServer::TcpServer(LineService& service, std::uint16_t port, const std::string& listenAddress, int maxClients,
                     ClientOutputLimits limits, LineEcho echo)
    : TcpServer(service, std::make_unique<ListeningSocket>(port, listenAddress), maxClients, limits, echo) {}

TcpServer::TcpServer(LineService& service, std::unique_ptr<ListeningSocket> listening, int maxClients,
                     ClientOutputLimits limits, LineEcho echo)
    : service_(service),
      hub_(std::make_unique<LineHub>(service, loop_.context(), LineHubSettings{maxClients, limits, echo})),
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

bool TcpServer::adoptConnection(FileDescriptor socket, const std::string& name) {
    if (!hub_) return false;
    if (loop_.onLoopThread()) return TcpLineClient::serve(*hub_, std::move(socket), name);
    // Served on the loop, where every client lives; the answer is awaited.
    auto served = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = served->get_future();
    auto shared = std::make_shared<FileDescriptor>(std::move(socket));
    boost::asio::post(loop_.context(), [this, served, shared, name] {
        served->set_value(TcpLineClient::serve(*hub_, std::move(*shared), name));
    });
    // Callers go before the server does, so the loop answers; the limit only
    // keeps a caller from hanging should one come too late.
    if (answer.wait_for(std::chrono::milliseconds(kStopLimitMs)) != std::future_status::ready) return false;
    return answer.get();
}

}  // namespace zel
