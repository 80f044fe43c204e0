#include "web/WebSocketSession.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "runtime/DebugLog.h"
#include "web/JsonText.h"
#include "web/WebLimits.h"

namespace zel::web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using LocalStream = boost::asio::local::stream_protocol;

namespace {

// The server's lines are at most 500 characters; this only bounds a broken peer.
constexpr std::size_t kServerLineLimit = std::size_t{64} * 1024;

}  // namespace

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket, WebContext context,
                                   ConnectionSlots::Slot slot)
    : socket_(std::move(socket)),
      line_(socket_.get_executor()),
      serverInput_(kServerLineLimit),
      context_(context),
      slot_(std::move(slot)) {
    beast::error_code error;
    auto peer = beast::get_lowest_layer(socket_).socket().remote_endpoint(error);
    name_ = "web " + (error ? std::string("?") : peer.address().to_string());
}

void WebSocketSession::start(const Request& request) {
    limitSocket(socket_);
    socket_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "zelhost"); }));
    socket_.async_accept(request, [self = shared_from_this()](beast::error_code error) { self->onAccepted(error); });
}

void WebSocketSession::onAccepted(beast::error_code error) {
    // From here on the line server counts the browser (or it is turned away).
    slot_.release();
    if (error) return;
    if (std::string refusal = joinLineServer(); !refusal.empty()) {
        socket_.async_close(websocket::close_reason(websocket::close_code::try_again_later, refusal),
                            [self = shared_from_this()](beast::error_code) {});
        return;
    }
    readBrowser();
    readServer();
}

std::string WebSocketSession::joinLineServer() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        DebugLog::print(0, "Web panel: no socket pair for %s (%s)\n", name_.c_str(),
                        std::system_category().message(errno).c_str());
        return "server out of resources";
    }
    FileDescriptor serverEnd(ends[0]);
    beast::error_code error;
    line_.assign(LocalStream(), ends[1], error);
    if (error) {
        ::close(ends[1]);
        DebugLog::print(0, "Web panel: no socket pair for %s (%s)\n", name_.c_str(), error.message().c_str());
        return "server out of resources";
    }
    if (context_.backend.adoptLineClient(std::move(serverEnd), name_)) return {};
    if (context_.backend.lineClientsFull()) return "too many clients";
    DebugLog::print(0, "Web panel: %s refused by the line server\n", name_.c_str());
    return "refused by the line server";
}

void WebSocketSession::readBrowser() {
    readLimitedMessage(socket_, browserInput_,
                       [self = shared_from_this()](beast::error_code error) { self->onBrowserMessage(error); });
}

void WebSocketSession::onBrowserMessage(beast::error_code error) {
    // A close from the browser, a message over the limit (closed with 1009)
    // or a broken connection: the line client ends too.
    if (error) {
        browserGone_ = true;
        closeLine();
        return;
    }
    toServer_ = latin1FromUtf8(beast::buffers_to_string(browserInput_.data())) + "\r\n";
    browserInput_.consume(browserInput_.size());
    boost::asio::async_write(line_, boost::asio::buffer(toServer_),
                             [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                                 if (writeError) return;  // the server dropped the line client
                                 self->readBrowser();
                             });
}

void WebSocketSession::readServer() {
    boost::asio::async_read_until(line_, serverInput_, "\r\n",
                                  [self = shared_from_this()](beast::error_code error, std::size_t length) {
                                      self->onServerLine(error, length);
                                  });
}

void WebSocketSession::onServerLine(beast::error_code error, std::size_t length) {
    if (error) {
        // The server ended the client (dropped it, or it is shutting down).
        // When the browser's side ended first, the stream closes itself.
        if (!browserGone_ && socket_.is_open()) {
            socket_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
        }
        return;
    }
    std::string line(boost::asio::buffers_begin(serverInput_.data()),
                     boost::asio::buffers_begin(serverInput_.data()) + static_cast<std::ptrdiff_t>(length - 2));
    serverInput_.consume(length);
    toBrowser_ = utf8FromLatin1(line);
    socket_.text(true);
    socket_.async_write(boost::asio::buffer(toBrowser_),
                        [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                            if (writeError) {
                                self->closeLine();
                                return;
                            }
                            self->readServer();
                        });
}

void WebSocketSession::closeLine() {
    beast::error_code ignored;
    line_.shutdown(LocalStream::socket::shutdown_both, ignored);
    line_.close(ignored);
}

}  // namespace zel::web
