#include "web/WebServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/DebugLog.h"
#include "web/ConnectionSlots.h"
#include "web/HttpSession.h"

namespace zel::web {

using boost::asio::ip::tcp;

namespace {

// Errors of accept that leave the connection queued until descriptors or
// memory are free again.
bool isShortOfResources(const boost::system::error_code& error) {
    namespace errc = boost::system::errc;
    return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
           error == errc::no_buffer_space || error == errc::not_enough_memory;
}

// Answers 503 and closes at once, so a flood of connections holds no
// descriptor for longer than this call.
void refuseBusy(tcp::socket& socket) {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 503 Service Unavailable\r\nServer: zelhost\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 21\r\nRetry-After: 1\r\nConnection: close\r\n\r\nToo many connections\n";
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    // What the client has sent already is dropped: closing over unread bytes
    // would reset the connection before it reads the answer.
    char scrap[4096];
    while (socket.available(ignored) > 0 && !ignored) socket.read_some(boost::asio::buffer(scrap), ignored);
    socket.write_some(boost::asio::buffer(kAnswer.data(), kAnswer.size()), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

// The listening socket and what its handlers use. Its handlers hold it, so
// it goes only once the last of them has run (or been dropped with the loop).
class WebServer::Acceptor : public std::enable_shared_from_this<WebServer::Acceptor> {
public:
    Acceptor(WebBackend& backend, boost::asio::io_context& loop, int httpConnectionLimit)
        : backend_(backend),
          httpSlots_(std::make_shared<ConnectionSlots>(httpConnectionLimit)),
          loop_(loop),
          acceptor_(loop),
          acceptPause_(loop) {}

    boost::asio::io_context& loop() { return loop_; }

    // Binds and listens; the reason as "ADDR:PORT (REASON)" when it cannot.
    std::string listen(const WebServerSettings& settings);
    std::uint16_t port() const { return policy_ ? policy_->port() : 0; }
    void accept();
    void close() {
        boost::system::error_code ignored;
        closed_ = true;
        acceptPause_.cancel();
        acceptor_.close(ignored);
    }

private:
    void onAccepted(const boost::system::error_code& error, tcp::socket socket);
    void rest(const boost::system::error_code& error);
    void admit(tcp::socket socket);

    WebBackend& backend_;
    std::shared_ptr<const HostPolicy> policy_;
    const std::shared_ptr<ConnectionSlots> httpSlots_;
    // Only the acceptor's handlers use these, one at a time.
    bool resting_ = false;
    bool refusing_ = false;
    bool closed_ = false;
    boost::asio::io_context& loop_;
    tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptPause_;
};

WebServer::WebServer(WebBackend& backend, const WebServerSettings& settings, boost::asio::io_context& loop,
                     int httpConnectionLimit) {
    auto acceptor = std::make_shared<Acceptor>(backend, loop, httpConnectionLimit);
    startFailure_ = acceptor->listen(settings);
    if (!startFailure_.empty()) return;
    port_ = acceptor->port();
    acceptor_ = std::move(acceptor);
    // Posted: the loop may be running already, and the acceptor is its own from now on.
    boost::asio::post(loop, [acceptor = acceptor_] { acceptor->accept(); });
}

WebServer::~WebServer() {
    if (!acceptor_) return;
    boost::asio::post(acceptor_->loop(), [acceptor = acceptor_] { acceptor->close(); });
}

std::string WebServer::Acceptor::listen(const WebServerSettings& settings) {
    boost::system::error_code error;
    tcp::resolver resolver(acceptor_.get_executor());
    std::string host = settings.listenAddress;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto endpoints = resolver.resolve(host, std::to_string(settings.port), tcp::resolver::numeric_service, error);
    if (!error && endpoints.empty()) error = boost::asio::error::host_not_found;
    if (!error) {
        tcp::endpoint endpoint = *endpoints.begin();
        acceptor_.open(endpoint.protocol(), error);
        if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        std::string failure = bracketedAddress(settings.listenAddress) + ":" + std::to_string(settings.port) + " (" +
                              error.message() + ")";
        DebugLog::print(0, "Web panel NOT started: %s\n", failure.c_str());
        return failure;
    }
    std::uint16_t port = acceptor_.local_endpoint().port();
    policy_ = std::make_shared<const HostPolicy>(settings.listenAddress, port, settings.hostNames);
    DebugLog::print(0, "Web panel started: http://%s:%u/\n", bracketedAddress(settings.listenAddress).c_str(), port);
    return {};
}

void WebServer::Acceptor::accept() {
    if (closed_) return;
    // A connection's handlers run on the loop's executor: the loop has one
    // thread, so they run one at a time, and the line hub, on the same
    // thread, hands a browser its lines without a post.
    acceptor_.async_accept(acceptor_.get_executor(),
                           [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
                               self->onAccepted(error, std::move(socket));
                           });
}

void WebServer::Acceptor::onAccepted(const boost::system::error_code& error, tcp::socket socket) {
    if (closed_ || !acceptor_.is_open()) return;
    if (isShortOfResources(error)) {
        rest(error);
        return;
    }
    if (resting_) {
        resting_ = false;
        DebugLog::print(0, "Web panel: accepting connections again\n");
    }
    if (!error) admit(std::move(socket));
    accept();
}

void WebServer::Acceptor::rest(const boost::system::error_code& error) {
    if (!resting_) {
        resting_ = true;
        DebugLog::print(0, "Web panel: out of resources to accept a connection (%s); trying again every %d ms\n",
                        error.message().c_str(), static_cast<int>(kAcceptPause.count()));
    }
    acceptPause_.expires_after(kAcceptPause);
    acceptPause_.async_wait([self = shared_from_this()](boost::system::error_code waitError) {
        if (!waitError) self->accept();
    });
}

void WebServer::Acceptor::admit(tcp::socket socket) {
    std::optional<ConnectionSlots::Slot> slot = httpSlots_->take();
    if (!slot) {
        if (!refusing_) {
            refusing_ = true;
            DebugLog::print(0, "Web panel: %d connections without a WebSocket; answering further ones 503\n",
                            httpSlots_->limit());
        }
        refuseBusy(socket);
        return;
    }
    refusing_ = false;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), WebContext{backend_, policy_, httpSlots_}, std::move(*slot))
        ->start();
}

}  // namespace zel::web
