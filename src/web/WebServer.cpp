#include "web/WebServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/DebugLog.h"
#include "web/HttpSession.h"

namespace zel::web {

using boost::asio::ip::tcp;

WebServer::WebServer(WebBackend& backend, const WebServerSettings& settings) : backend_(backend) {
    if (!listen(settings)) return;
    accept();
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
}

WebServer::~WebServer() {
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
}

bool WebServer::listen(const WebServerSettings& settings) {
    boost::system::error_code error;
    tcp::resolver resolver(io_);
    std::string host = settings.listenAddress;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto endpoints = resolver.resolve(host, std::to_string(settings.port),
                                      tcp::resolver::numeric_service, error);
    if (!error && endpoints.empty()) error = boost::asio::error::host_not_found;
    if (!error) {
        tcp::endpoint endpoint = *endpoints.begin();
        acceptor_.open(endpoint.protocol(), error);
        if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        DebugLog::print(0, "Web panel NOT started: %s:%u (%s)\n", bracketedAddress(settings.listenAddress).c_str(),
                        settings.port, error.message().c_str());
        return false;
    }
    std::uint16_t port = acceptor_.local_endpoint().port();
    policy_.emplace(settings.listenAddress, port, settings.hostNames);
    DebugLog::print(0, "Web panel started: http://%s:%u/\n", bracketedAddress(settings.listenAddress).c_str(), port);
    return true;
}

void WebServer::accept() {
    // Each connection's handlers run one at a time on a strand of its own,
    // while different connections use both threads.
    acceptor_.async_accept(boost::asio::make_strand(io_), [this](boost::system::error_code error, tcp::socket socket) {
        if (!error) {
            socket.set_option(tcp::no_delay(true), error);
            std::make_shared<HttpSession>(std::move(socket), WebContext{backend_, *policy_})->start();
        }
        if (acceptor_.is_open()) accept();
    });
}

}  // namespace zel::web
