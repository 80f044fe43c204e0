#pragma once

#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/ConnectionSlots.h"
#include "web/WebRoutes.h"

namespace zel::web {

// What every session of one web server shares. The sessions hold the policy
// and the places: a session may outlive its server on a loop that has stopped,
// until the loop goes. The backend outlives them all.
struct WebContext {
    WebBackend& backend;
    std::shared_ptr<const HostPolicy> policy;
    std::shared_ptr<ConnectionSlots> places;
};

// One browser connection before (or instead of) its WebSocket upgrade: reads
// requests within the header and time limits, answers them, and hands a
// granted upgrade to a WebSocketSession. It holds one of the places for
// connections without a WebSocket, and hands it on with the upgrade.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, WebContext context, ConnectionSlots::Slot slot);
    void start();

private:
    void readRequest();
    void onRequest(boost::beast::error_code error);
    void answer(Request& request);
    void send(Response response);
    void close();

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    WebContext context_;
    std::optional<ConnectionSlots::Slot> slot_;
};

}  // namespace zel::web
