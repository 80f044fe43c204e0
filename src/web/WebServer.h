#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web/HostPolicy.h"
#include "web/WebBackend.h"

namespace zel::web {

struct WebServerSettings {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free one
    std::vector<std::string> hostNames;  // more names the Host header may carry
};

// The web panel's HTTP and WebSocket server, on threads of its own. It logs
// "Web panel started: http://ADDR:PORT/" or why it could not start.
class WebServer {
public:
    WebServer(WebBackend& backend, const WebServerSettings& settings);
    // Stops the thread; every browser connection closes, and with it its line client.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool isListening() const { return policy_.has_value(); }
    // The bound port; 0 when not listening.
    std::uint16_t port() const { return policy_ ? policy_->port() : 0; }

private:
    bool listen(const WebServerSettings& settings);
    void accept();

    // Relaying a line to a hundred browsers is the heaviest work; two
    // threads share it.
    static constexpr int kThreads = 2;

    WebBackend& backend_;
    std::optional<HostPolicy> policy_;
    // Declared after what the sessions refer to: the sessions go with it.
    boost::asio::io_context io_{kThreads};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::vector<std::thread> threads_;
};

}  // namespace zel::web
