#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "web/HostPolicy.h"
#include "web/WebBackend.h"
#include "web/WebLimits.h"

namespace zel::web {

struct WebServerSettings {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free one
    std::vector<std::string> hostNames;  // more names the Host header may carry
};

// The web panel's HTTP and WebSocket server, on the event loop of the line
// hub its browsers join. It logs "Web panel started: http://ADDR:PORT/" or
// why it could not start.
class WebServer {
public:
    // Serves on `loop`, which runs on one thread.
    WebServer(WebBackend& backend, const WebServerSettings& settings, boost::asio::io_context& loop,
              int httpConnectionLimit = kHttpConnectionLimit);
    // Stops accepting (on the loop: from any thread, also once the loop has
    // stopped). The browsers connected stay clients of the hub until it or
    // they end them.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool isListening() const { return acceptor_ != nullptr; }
    // The bound port; 0 when not listening.
    std::uint16_t port() const { return port_; }
    // Why it is not listening, as "ADDR:PORT (the system's reason)"; empty
    // while it listens.
    const std::string& startFailure() const { return startFailure_; }

private:
    class Acceptor;

    std::shared_ptr<Acceptor> acceptor_;  // lives on with its handlers on the loop
    std::uint16_t port_ = 0;
    std::string startFailure_;
};

}  // namespace zel::web
