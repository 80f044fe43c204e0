#include "web/WebSocketSession.h"

#include <string_view>

#include <boost/asio/post.hpp>

#include "runtime/DebugLog.h"
#include "web/JsonText.h"
#include "web/WebLimits.h"

namespace zel::web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket, WebContext context,
                                   ConnectionSlots::Slot slot)
    : socket_(std::move(socket)), context_(std::move(context)), slot_(std::move(slot)) {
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
    // From here on the line hub counts the browser (or it is turned away).
    slot_.release();
    if (error) return;
    if (std::string refusal = joinLineHub(); !refusal.empty()) {
        ended_ = true;
        socket_.async_close(websocket::close_reason(websocket::close_code::try_again_later, refusal),
                            [self = shared_from_this()](beast::error_code) {});
        return;
    }
    readBrowser();
}

// On the loop: whatever the hub delivers here comes after the membership is kept.
std::string WebSocketSession::joinLineHub() {
    LineHub* hub = context_.backend.lineHub();
    if (hub != nullptr) {
        membership_ = hub->attach(shared_from_this(), name_);
        if (membership_) {
            loop_ = &hub->loop();
            return {};
        }
        if (hub->full()) return "too many clients";
    }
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
        leave();
        return;
    }
    if (ended_) return;
    lines_.append(latin1FromUtf8(beast::buffers_to_string(browserInput_.data())));
    lines_.append("\r");  // a message is a whole line
    browserInput_.consume(browserInput_.size());
    passLines();
}

void WebSocketSession::passLines() {
    if (ended_) return;
    for (std::optional<std::string> line = lines_.next(); line; line = lines_.next()) {
        if (line->empty()) continue;
        // Carried out on the executor; the next line or message waits for it.
        membership_->submit(std::move(*line), [self = shared_from_this()] {
            boost::asio::post(self->socket_.get_executor(), [self] { self->passLines(); });
        });
        return;
    }
    lines_.clear();
    readBrowser();
}

// One message per line: the greeting comes as several lines joined by "\r\n".
void WebSocketSession::deliver(const std::string& line) {
    std::vector<Outgoing> messages;
    for (std::size_t start = 0;;) {
        std::size_t end = line.find("\r\n", start);
        std::string_view piece(line.data() + start, (end == std::string::npos ? line.size() : end) - start);
        messages.push_back({utf8FromLatin1(piece), piece.size() + 2});
        if (end == std::string::npos) break;
        start = end + 2;
    }
    // A post per browser per line would double the loop's work in a fan-out.
    if (loop_ != nullptr && loop_->get_executor().running_in_this_thread()) {
        queueMessages(std::move(messages));
        return;
    }
    boost::asio::post(socket_.get_executor(), [self = shared_from_this(), messages = std::move(messages)]() mutable {
        self->queueMessages(std::move(messages));
    });
}

void WebSocketSession::queueMessages(std::vector<Outgoing> messages) {
    if (ended_) return;
    for (Outgoing& message : messages) outbox_.push_back(std::move(message));
    if (!writing_) writeNext();
}

void WebSocketSession::writeNext() {
    if (ended_ || outbox_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    socket_.text(true);
    socket_.async_write(boost::asio::buffer(outbox_.front().text),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) {
                                self->writing_ = false;
                                self->leave();
                                return;
                            }
                            self->membership_->outputTaken(self->outbox_.front().counted);
                            self->outbox_.pop_front();
                            self->writeNext();
                        });
}

void WebSocketSession::close(const std::string& why) {
    static_cast<void>(why);
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeFromHub(); });
}

// The hub dropped the browser, or is going down: the browser is told and the session ends.
void WebSocketSession::closeFromHub() {
    if (ended_) return;
    leave();
    if (socket_.is_open()) {
        socket_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
    }
}

void WebSocketSession::leave() {
    if (ended_) return;
    ended_ = true;
    outbox_.clear();
    lines_.clear();
    if (membership_) membership_->leave();
}

}  // namespace zel::web
