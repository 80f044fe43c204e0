#pragma once

#include <memory>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "web/HttpSession.h"

namespace zel::web {

// A browser on the line protocol: after the upgrade it becomes a client of
// the line server through one end of a socket pair, and this session relays
// between that end and the WebSocket, one line per text message (without
// its "\r\n"). Each direction waits for its previous message to be passed on
// before it reads the next, so a browser that takes its lines slowly makes
// the server's output for it pile up, and the server drops it by the same
// bound as a slow TCP client.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(boost::asio::ip::tcp::socket socket, WebContext context, ConnectionSlots::Slot slot);
    // Completes the upgrade that `request` asked for.
    void start(const Request& request);

private:
    void onAccepted(boost::beast::error_code error);
    // Empty once the browser is a line client; otherwise the reason its
    // socket is closed with (1013, try again later).
    std::string joinLineServer();
    void readBrowser();
    void onBrowserMessage(boost::beast::error_code error);
    void readServer();
    void onServerLine(boost::beast::error_code error, std::size_t length);
    void closeLine();

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::asio::local::stream_protocol::socket line_;
    boost::beast::flat_buffer browserInput_;
    boost::asio::streambuf serverInput_;
    std::string toBrowser_;
    std::string toServer_;
    std::string name_;
    bool browserGone_ = false;  // its read ended: a close from either side is under way
    WebContext context_;
    ConnectionSlots::Slot slot_;  // given back once the upgrade has ended either way
};

}  // namespace zel::web
