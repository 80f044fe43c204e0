// The size limits of requests and WebSocket messages, on in-memory streams.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "web/WebLimits.h"

namespace zel::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Reads one request with the panel's limits from a stream fed with `headerBytes` of headers.
beast::error_code readRequestWithHeaders(std::size_t headerBytes) {
    boost::asio::io_context io;
    beast::test::stream stream(io);
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    std::string filler = "X-Filler: ";
    std::size_t room = headerBytes - request.size() - filler.size() - 4;
    request += filler + std::string(room, 'a') + "\r\n\r\n";
    EXPECT_EQ(request.size(), headerBytes);
    stream.append(request);
    stream.close_remote();

    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    limitRequest(parser);
    beast::error_code error;
    http::read(stream, buffer, parser, error);
    return error;
}

TEST(WebLimits, RequestHeadersUpToEightKilobytes) {
    EXPECT_EQ(readRequestWithHeaders(8 * 1024), beast::error_code{});
    // The parser cuts at the limit with a little slack of its own.
    EXPECT_EQ(readRequestWithHeaders(8 * 1024 + 100), http::error::header_limit);
}

// Runs handlers until `done` holds (the socket's ping timer never lets the context run dry).
void runUntil(boost::asio::io_context& io, const std::function<bool()>& done) {
    io.restart();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
}

// A connected pair of WebSockets on in-memory streams; the server end has the panel's limits.
struct SocketPair {
    boost::asio::io_context io;
    websocket::stream<beast::test::stream> server{io};
    websocket::stream<beast::test::stream> client{io};

    SocketPair() {
        beast::get_lowest_layer(client).connect(beast::get_lowest_layer(server));
        limitSocket(server);
        int finished = 0;
        server.async_accept([&](beast::error_code error) {
            EXPECT_FALSE(error) << error.message();
            ++finished;
        });
        client.async_handshake("127.0.0.1:8080", "/ws", [&](beast::error_code error) {
            EXPECT_FALSE(error) << error.message();
            ++finished;
        });
        runUntil(io, [&] { return finished == 2; });
    }
};

TEST(WebLimits, MessagesUpToTenThousandBytesLongerOnesCloseWith1009) {
    for (std::size_t size : {std::size_t{10000}, std::size_t{10001}}) {
        SocketPair pair;
        beast::flat_buffer received;
        std::optional<beast::error_code> serverError;
        readLimitedMessage(pair.server, received, [&](beast::error_code error) { serverError = error; });
        pair.client.text(true);
        const std::string message(size, 'a');
        pair.client.async_write(boost::asio::buffer(message), [](beast::error_code, std::size_t) {});
        // The client reads too, so that it answers a close.
        beast::flat_buffer clientInput;
        std::optional<beast::error_code> clientError;
        pair.client.async_read(clientInput, [&](beast::error_code error, std::size_t) { clientError = error; });
        if (size == 10000) {
            runUntil(pair.io, [&] { return serverError.has_value(); });
            ASSERT_TRUE(serverError);
            EXPECT_FALSE(*serverError) << serverError->message();
            EXPECT_EQ(received.size(), size);
            continue;
        }
        runUntil(pair.io, [&] { return serverError.has_value() && clientError.has_value(); });
        EXPECT_EQ(serverError, websocket::error::message_too_big);
        // A clean closing handshake: the client learns why.
        EXPECT_EQ(clientError, websocket::error::closed);
        EXPECT_EQ(pair.client.reason().code, websocket::close_code::too_big);
    }
}

}  // namespace
}  // namespace zel::web
