#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/ClientOutputLimits.h"
#include "net/EventLoop.h"
#include "net/FileDescriptor.h"
#include "net/LineHub.h"
#include "net/ListeningSocket.h"
#include "net/TcpListener.h"
#include "runtime/LineService.h"

namespace zel {

// Listens on one TCP port, greets every client with the service's state,
// hands every line a client sends to the service and sends every line the
// service produces to all clients. One event loop thread serves every client
// and one executor thread carries out their commands, whatever their number.
class TcpServer final : public ServerLink {
public:
    static constexpr int kDefaultMaxClients = 256;
    static constexpr int kStopLimitMs = 5000;

    // Listens on `listenAddress`:`port` (port 0 picks a free one), attaches
    // itself to the service and starts accepting. When the port cannot be
    // bound the server lives on without accepting anyone (failure() says why).
    TcpServer(LineService& service, std::uint16_t port, const std::string& listenAddress = "127.0.0.1",
              int maxClients = kDefaultMaxClients, ClientOutputLimits limits = {}, LineEcho echo = LineEcho::On);
    // The same on a socket made beforehand, by an owner that has to know that
    // the port can be bound before it readies the service.
    TcpServer(LineService& service, std::unique_ptr<ListeningSocket> listening, int maxClients = kDefaultMaxClients,
              ClientOutputLimits limits = {}, LineEcho echo = LineEcho::On);
    // shutDown().
    ~TcpServer() override;

    // Detaches from the service, ends the command in progress (its waits are
    // abandoned), stops the loop and closes every client. Once is enough.
    void shutDown();
    // Ends the loop's thread: first step of shutDown, for an owner that has to
    // take down what else runs on the loop (the web panel) before the hub goes.
    void stopLoop();

    bool isListening() const { return listener_->listening().isListening(); }
    // Why it is not listening; empty while it listens.
    const std::string& failure() const { return listener_->listening().failure(); }
    // The bound port; 0 when not listening.
    std::uint16_t port() const { return listener_->listening().boundPort(); }
    // Connected clients, of every kind.
    int clientCount() const { return hub_ ? hub_->clientCount() : 0; }

    // The text and "\r\n" to every client, in connection order. Only queues:
    // it never waits for a client that does not read.
    void sendToAll(const std::string& text) override;

    // Where in-process clients (the web panel's browsers, the MQTT bridge) attach.
    LineHub& hub() { return *hub_; }
    boost::asio::io_context& loop() { return loop_.context(); }

private:
    EventLoop loop_;
    std::unique_ptr<LineHub> hub_;
    std::unique_ptr<TcpListener> listener_;
};

}  // namespace zel
