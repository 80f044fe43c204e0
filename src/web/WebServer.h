#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web/ConnectionSlots.h"
#include "web/HostPolicy.h"
#include "web/WebBackend.h"
#include "web/WebLimits.h"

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
    WebServer(WebBackend& backend, const WebServerSettings& settings, int httpConnectionLimit = kHttpConnectionLimit);
    // Stops the thread; every browser connection closes, and with it its line client.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool isListening() const { return policy_.has_value(); }
    // The bound port; 0 when not listening.
    std::uint16_t port() const { return policy_ ? policy_->port() : 0; }
    // Why it is not listening, as "ADDR:PORT (the system's reason)"; empty
    // while it listens.
    const std::string& startFailure() const { return startFailure_; }

private:
    bool listen(const WebServerSettings& settings);
    void accept();
    void onAccepted(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void rest(const boost::system::error_code& error);
    void admit(boost::asio::ip::tcp::socket socket);

    // Relaying a line to a hundred browsers is the heaviest work; two
    // threads share it.
    static constexpr int kThreads = 2;

    WebBackend& backend_;
    std::optional<HostPolicy> policy_;
    std::string startFailure_;
    ConnectionSlots httpSlots_;
    // Only the acceptor's handlers use these, one at a time.
    bool resting_ = false;
    bool refusing_ = false;
    // Declared after what the sessions refer to: the sessions go with it.
    boost::asio::io_context io_{kThreads};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    boost::asio::steady_timer acceptPause_{io_};
    std::vector<std::thread> threads_;
};

}  // namespace zel::web
