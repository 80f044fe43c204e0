/*
 * Runs one HTTP connection as a chain of asynchronous steps: read a request, answer it, then read
 * the next or close. Each pending operation holds a shared pointer to the session, which lives as
 * long as a step is outstanding. A granted upgrade ends the chain by moving the socket, the
 * request and the connection's place to a WebSocket session.
 */
#include "web/HttpSession.h"

#include <boost/beast/websocket.hpp>

#include "web/WebLimits.h"
#include "web/WebSocketSession.h"

namespace zel::web {

namespace beast = boost::beast;

namespace {

// A request the parser could not take (HTTP/0.9, a bad line, Content-Length
// beside chunked): the client is told so rather than left with a silent close.
// A connection that ended or timed out gets no answer.
bool isMalformed(beast::error_code error) {
    static const beast::error_category& parserErrors = make_error_code(http::error::bad_method).category();
    return error.category() == parserErrors && error != http::error::end_of_stream &&
           error != http::error::partial_message && error != http::error::short_read;
}

std::optional<http::status> refusalOf(beast::error_code error) {
    // The two limit errors share the parser's error category, so they must be tested before
    // isMalformed, which would turn them into a plain 400.
    if (error == http::error::header_limit) return http::status::request_header_fields_too_large;
    if (error == http::error::body_limit) return http::status::payload_too_large;
    if (isMalformed(error)) return http::status::bad_request;
    return std::nullopt;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, WebContext context, ConnectionSlots::Slot slot)
    : stream_(std::move(socket)), context_(std::move(context)), slot_(std::move(slot)) {}

void HttpSession::start() { readRequest(); }

void HttpSession::readRequest() {
    // A Beast parser takes a single message, so each request gets a new one. The buffer stays, as
    // it may already hold the start of the next request.
    parser_.emplace();
    limitRequest(*parser_);
    // Covers the whole request, so a connection that sends nothing or trickles
    // its headers is closed as well.
    stream_.expires_after(kRequestIdleLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRequest(error); });
}

void HttpSession::onRequest(beast::error_code error) {
    if (!error) {
        answer(parser_->get());
        return;
    }
    std::optional<http::status> status = refusalOf(error);
    if (!status) {
        close();
        return;
    }
    Response response{*status, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(http::obsolete_reason(*status)) + "\n";
    // After a failed parse the start of a next request is unknown, so the connection cannot be
    // reused.
    response.keep_alive(false);
    response.prepare_payload();
    send(std::move(response));
}

void HttpSession::answer(Request& request) {
    if (beast::websocket::is_upgrade(request)) {
        if (std::optional<Response> refusal = refuseUpgrade(request, *context_.policy)) {
            refusal->keep_alive(false);
            send(std::move(*refusal));
            return;
        }
        // The read deadline must not follow the socket into the long-lived WebSocket session. Once
        // the slot is moved, this object's own slot has no owner and gives nothing back when
        // destroyed.
        stream_.expires_never();
        std::make_shared<WebSocketSession>(stream_.release_socket(), context_, std::move(*slot_))
            ->start(parser_->release());
        return;
    }
    send(respond(request, context_.backend, *context_.policy));
}

void HttpSession::send(Response response) {
    // async_write only refers to the message, so the handler's shared pointer keeps it alive until
    // the write is done.
    auto message = std::make_shared<Response>(std::move(response));
    http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code error, std::size_t) {
        if (error || !message->keep_alive()) {
            self->close();
        } else {
            self->readRequest();
        }
    });
}

void HttpSession::close() {
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
}

}  // namespace zel::web
