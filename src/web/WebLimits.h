#pragma once

#include <chrono>
#include <cstddef>

#include <boost/beast/websocket/stream_base.hpp>

namespace zel::web {

// A request's header block may hold this much; a longer one gets 431.
inline constexpr std::size_t kHeaderLimit = 8 * 1024;
// The panel's requests carry no body.
inline constexpr std::size_t kBodyLimit = 8 * 1024;
// A WebSocket message carries one line of at most 9,999 characters (and its
// UTF-8 form of the 8-bit text); a longer one closes the socket with 1009.
inline constexpr std::size_t kFrameLimit = 10000;
// A connection that has not completed a request (or its upgrade) in this
// time is closed.
inline constexpr std::chrono::seconds kRequestIdleLimit{10};
// An upgraded socket whose browser answers nothing, not even the pings sent
// in between, for this long is closed.
inline constexpr std::chrono::seconds kSocketIdleLimit{30};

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
    socket.read_message_max(kFrameLimit);
}

}  // namespace zel::web
