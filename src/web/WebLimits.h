#pragma once

#include <chrono>
#include <cstddef>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>

namespace zel::web {

// A request's header block may hold this much; a longer one gets 431.
inline constexpr std::size_t kHeaderLimit = std::size_t{8} * 1024;
// The panel's requests carry no body.
inline constexpr std::size_t kBodyLimit = std::size_t{8} * 1024;
// A WebSocket message carries one line of at most 9,999 characters (and its
// UTF-8 form of the 8-bit text); a longer one closes the socket with 1009.
inline constexpr std::size_t kFrameLimit = 10000;
// A connection that has not completed a request (or its upgrade) in this
// time is closed.
inline constexpr std::chrono::seconds kRequestIdleLimit{10};
// An upgraded socket whose browser answers nothing, not even the pings sent
// in between, for this long is closed.
inline constexpr std::chrono::seconds kSocketIdleLimit{30};

// Connections that have not (yet) become a WebSocket, each holding a
// descriptor and up to kHeaderLimit of buffer for as long as
// kRequestIdleLimit. A browser opens at most six connections to one server,
// so 64 lets about ten browsers load the page at the same moment, while
// idle connections by the thousand cannot take the descriptors that line
// clients and WebSockets need (zelhost usually has 1,024 in all). Past the
// limit a connection is answered 503 and closed at once.
inline constexpr int kHttpConnectionLimit = 64;
// With no descriptor (or memory) left to accept a connection, the acceptor
// rests this long before it tries again: the connection stays queued and the
// listening socket readable, so trying at once would only spin.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// Applies the limits above to a request parser and to an upgraded socket.
template <class Parser>
void limitRequest(Parser& parser) {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
}

template <class WebSocket>
void limitSocket(WebSocket& socket) {
    boost::beast::websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kRequestIdleLimit;
    timeout.idle_timeout = kSocketIdleLimit;
    timeout.keep_alive_pings = true;
    socket.set_option(timeout);
}

// Reads one whole message of at most kFrameLimit bytes into `buffer`, a piece
// at a time. A longer one is not read on: the socket is closed with 1009 (too
// big) by the closing handshake, and the handler gets message_too_big. (The
// stream's own message limit tears the connection down without waiting for
// the browser's answer, and the browser then sees an abnormal close.)
template <class WebSocket, class Handler>
void readLimitedMessage(WebSocket& socket, boost::beast::flat_buffer& buffer, Handler handler) {
    namespace websocket = boost::beast::websocket;
    constexpr std::size_t kPiece = 4096;
    socket.async_read_some(buffer, kPiece, [&socket, &buffer, handler = std::move(handler)](
                                               boost::beast::error_code error, std::size_t) mutable {
        if (error) {
            handler(error);
        } else if (buffer.size() > kFrameLimit) {
            socket.async_close(websocket::close_code::too_big, [handler = std::move(handler)](boost::beast::error_code) mutable {
                handler(make_error_code(websocket::error::message_too_big));
            });
        } else if (!socket.is_message_done()) {
            readLimitedMessage(socket, buffer, std::move(handler));
        } else {
            handler(boost::beast::error_code{});
        }
    });
}

}  // namespace zel::web
