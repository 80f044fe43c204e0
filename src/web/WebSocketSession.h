#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "net/LineClient.h"
#include "net/LineCutter.h"
#include "net/LineHub.h"
#include "web/HttpSession.h"

namespace zel::web {

// A browser on the line protocol: after the upgrade it is a client of the
// line hub in this process, one line per text message (without its "\r\n").
// A message is cut into lines as a TCP client's stream is; the next message
// is read once its lines have been carried out. Lines for the browser are
// written one message at a time, and the hub counts each as pending until
// its write has ended, so a browser that takes its lines slowly is dropped
// by the same bound as a slow TCP client.
//
// The session's handlers run on the loop's one thread, as the hub's do: a line
// the hub delivers there goes into the outbox at once; from any other thread
// (and close always) it is posted to the session's executor.
class WebSocketSession : public LineClient, public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(boost::asio::ip::tcp::socket socket, WebContext context, ConnectionSlots::Slot slot);
    // Completes the upgrade that `request` asked for.
    void start(const Request& request);

    void deliver(const std::string& line) override;
    void close(const std::string& why) override;

private:
    struct Outgoing {
        std::string text;     // UTF-8, as the browser reads it
        std::size_t counted;  // what the hub counts for it: the line and "\r\n"
    };

    void onAccepted(boost::beast::error_code error);
    // Empty once the browser is a line client; otherwise the reason its
    // socket is closed with (1013, try again later).
    std::string joinLineHub();
    void readBrowser();
    void onBrowserMessage(boost::beast::error_code error);
    // Hands over the lines of the message read, then reads the next.
    void passLines();
    void queueMessages(std::vector<Outgoing> messages);
    void writeNext();
    void closeFromHub();
    void leave();

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::beast::flat_buffer browserInput_;
    LineCutter lines_;
    std::deque<Outgoing> outbox_;
    bool writing_ = false;
    std::string name_;
    std::shared_ptr<LineMembership> membership_;
    boost::asio::io_context* loop_ = nullptr;  // the hub's, known once joined
    bool ended_ = false;  // the line client has ended: nothing more is read or written
    WebContext context_;
    ConnectionSlots::Slot slot_;  // given back once the upgrade has ended either way
};

}  // namespace zel::web
