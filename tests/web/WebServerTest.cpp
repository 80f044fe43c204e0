// The web server in front of a real line server, on loopback sockets: a
// browser's WebSocket is a line client like any other, and one that stops
// reading is dropped by the line server's output bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "net/NetTestSupport.h"
#include "net/TcpServer.h"
#include "web/WebLimits.h"
#include "web/WebServer.h"

namespace zel::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;
using test::LogCapture;
using test::RecordingService;
using test::waitUntil;
using namespace std::chrono_literals;

// Lowers this process's soft descriptor limit while it lives.
class DescriptorLimit {
public:
    // The destructor can only put the old limit back because the hard limit is left alone: an
    // unprivileged process may raise its soft limit again up to the hard one.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit previous_{};
};

// Takes every descriptor the process has left.
std::vector<FileDescriptor> takeEveryDescriptor() {
    // The vector owns what was opened, so popping an element gives back one descriptor and
    // clearing it gives back all of them.
    std::vector<FileDescriptor> taken;
    for (;;) {
        FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // The first failed open ends the loop. The number of rounds therefore depends on the soft
        // limit, which the caller lowers first.
        if (!fd.valid()) break;
        taken.push_back(std::move(fd));
    }
    return taken;
}

// Counts the CPU time of all threads in the process, so a server thread that spins shows up even
// while the test's own thread sleeps.
std::chrono::nanoseconds processCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// zelhost's wiring in small: the browsers join the line server's hub.
class ServerBackend : public WebBackend {
public:
    // Keeps a reference without owning the server, so the web server that calls this backend has
    // to be destroyed before the line server.
    explicit ServerBackend(TcpServer& server) : server_(server) {}
    PictureSnapshot picture() override { return {}; }
    // Browsers join the same hub as the TCP clients, which is why the tests can count them with
    // server->clientCount().
    LineHub* lineHub() override { return &server_.hub(); }

private:
    TcpServer& server_;
};

// The default values let a test name just the limit it changes, as in start({.maxClients = 1}),
// and keep the others.
struct Limits {
    ClientOutputLimits output{};
    int maxClients = TcpServer::kDefaultMaxClients;
    int httpConnections = kHttpConnectionLimit;
};

class WebServerTest : public ::testing::Test {
protected:
    // Builds in order of dependence: the backend refers to the line server, and the web server
    // uses the backend and the line server's loop. Port 0 lets the system pick a free port, so
    // tests ask web->port() and server->port() afterwards.
    void start(Limits limits = {}) {
        server = std::make_unique<TcpServer>(service, 0, "127.0.0.1", limits.maxClients, limits.output);
        backend = std::make_unique<ServerBackend>(*server);
        web = std::make_unique<WebServer>(*backend, WebServerSettings{"127.0.0.1", 0, {}}, server->loop(),
                                          limits.httpConnections);
        ASSERT_TRUE(web->isListening());
    }
    // As zelhost does: the loop stops first, then the web server and the hub go.
    void TearDown() override {
        if (server) server->stopLoop();
        web.reset();
        server.reset();
    }

    // A browser's socket, upgraded; a small receive buffer when it is going to stop reading.
    std::unique_ptr<websocket::stream<tcp::socket>> openSocket(int receiveBuffer = 0) {
        // The socket is opened by hand because the receive buffer has to be set before connecting:
        // TCP settles its window scaling while the connection is set up. With 0 the system's
        // default size stays.
        auto socket = std::make_unique<websocket::stream<tcp::socket>>(io);
        beast::get_lowest_layer(*socket).open(tcp::v4());
        if (receiveBuffer > 0) beast::get_lowest_layer(*socket).set_option(tcp::socket::receive_buffer_size(receiveBuffer));
        beast::get_lowest_layer(*socket).connect({boost::asio::ip::make_address("127.0.0.1"), web->port()});
        socket->handshake("127.0.0.1:" + std::to_string(web->port()), "/ws");
        return socket;
    }

    std::string stateRequest() const {
        return "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web->port()) + "\r\n\r\n";
    }

    // Returns one whole message, however many frames it came in. The buffer is new for each call,
    // so nothing of an earlier message is returned again. A failed read throws and so fails the
    // test.
    static std::string readMessage(websocket::stream<tcp::socket>& socket) {
        beast::flat_buffer buffer;
        socket.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    // Members are destroyed in reverse order, so the log and the service outlive the servers that
    // use them, and the io_context outlives the sockets, which are locals of the tests.
    LogCapture log;
    RecordingService service;
    boost::asio::io_context io;
    std::unique_ptr<TcpServer> server;
    std::unique_ptr<ServerBackend> backend;
    std::unique_ptr<WebServer> web;
};

TEST_F(WebServerTest, BrowserIsGreetedAndTradesOneLinePerMessage) {
    start();
    auto browser = openSocket();
    for (const std::string& line : RecordingService::kGreetingLines) EXPECT_EQ(readMessage(*browser), line);
    EXPECT_EQ(server->clientCount(), 1);

    // A text message has to be valid UTF-8, so the é travels as the two bytes C3 A9 and reaches
    // the service as the single byte E9: 18 bytes in the message, 17 in the line. No line end is
    // sent, as the message itself bounds the line.
    browser->text(true);
    browser->write(boost::asio::buffer(std::string("set text 0 1 caf\xc3\xa9")));
    // The echo comes back as one message, the 8-bit byte as its UTF-8 form.
    EXPECT_EQ(readMessage(*browser), "set text 0 1 caf\xc3\xa9");
    EXPECT_EQ(service.executed(), std::vector<std::string>{"set text 0 1 caf\xe9"});

    // Closing the socket ends the line client.
    browser->close(websocket::close_code::normal);
    // The count falls on the server's side some time after the close, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

TEST_F(WebServerTest, BrowserThatStopsReadingIsDroppedAndTheOthersGoOn) {
    start({.output = {64 * 1024, 500ms}});
    // The small receive buffer makes the unread lines pile up in the server early instead of in
    // the browser's socket.
    auto slow = openSocket(4096);
    for (int i = 0; i < 6; ++i) readMessage(*slow);
    test::LineClient tcp(server->port());
    ASSERT_EQ(tcp.readLines(6), RecordingService::kGreetingLines);
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));

    // The slow browser reads nothing more; the TCP client reads every line.
    const std::string line(400, 'n');
    bool dropped = false;
    // 64 KiB is passed after 164 lines of 400 bytes, but the socket buffers take their share
    // first. The bound of 20000 lines, about 8 MB, leaves room for that and still ends the loop if
    // no drop comes.
    for (int i = 0; i < 20000 && !dropped; ++i) {
        service.notify(line);
        // Reading each line before the next is sent keeps the TCP client from falling behind, so
        // only the browser builds up a backlog.
        ASSERT_EQ(tcp.readLine(), line) << "line " << i;
        dropped = log.count("CLIENT web 127.0.0.1 dropped: ") == 1;
    }
    EXPECT_TRUE(dropped) << log.text();
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    service.notify("still here");
    EXPECT_EQ(tcp.readLine(), "still here");
}

TEST_F(WebServerTest, MalformedRequestsGetABadRequestAnswerBeforeTheClose) {
    start();
    // The correct Host line, port included, leaves the doubled header or the conflicting lengths
    // as the one thing wrong in the cases that use it.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(web->port()) + "\r\n";
    const struct {
        const char* what;
        std::string request;
    } cases[] = {
        {"two Host headers", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n"},
        {"Content-Length and chunked", "POST / HTTP/1.1\r\n" + host +
                                           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"HTTP/0.9", "GET /\r\n"},
        {"no request line", "hello there\r\n\r\n"},
    };
    for (const auto& [what, request] : cases) {
        // Each case needs its own connection, because the server closes it after the answer.
        test::LineClient client(web->port());
        ASSERT_TRUE(client.send(request)) << what;
        EXPECT_EQ(client.readLine(), "HTTP/1.1 400 Bad Request") << what;
        EXPECT_TRUE(client.waitForClose()) << what;
    }
}

TEST_F(WebServerTest, AnIpv6ListenAddressIsLoggedBracketedAndItsHostAnswered) {
    server = std::make_unique<TcpServer>(service, 0, "127.0.0.1");
    backend = std::make_unique<ServerBackend>(*server, TcpServer::kDefaultMaxClients);
    web = std::make_unique<WebServer>(*backend, WebServerSettings{"::1", 0, {}});
    ASSERT_TRUE(web->isListening()) << log.text();
    // The brackets keep the colons of the address apart from the one before the port; the log line
    // and the Host header both use this form.
    const std::string address = "[::1]:" + std::to_string(web->port());
    EXPECT_EQ(log.count("Web panel started: http://" + address + "/\n"), 1) << log.text();

    tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("::1"), web->port()});
    http::request<http::empty_body> request{http::verb::get, "/api/state", 11};
    request.set(http::field::host, address);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result(), http::status::ok) << response;
}

TEST_F(WebServerTest, WithoutDescriptorsTheAcceptorRestsAndServesOnceSomeAreFree) {
    // The server starts before the limit is lowered, so it already holds its listening socket and
    // the descriptors of its loop.
    start();
    DescriptorLimit limit(256);
    std::vector<FileDescriptor> taken = takeEveryDescriptor();
    ASSERT_FALSE(taken.empty());
    taken.pop_back();
    // The client takes the last descriptor; the server has none to accept it with.
    test::LineClient client(web->port());
    // The connection succeeds although nobody accepts it: the system completes it in the listening
    // socket's queue.
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(log.waitFor("Web panel: out of resources to accept")) << log.text();

    auto cpuBefore = processCpuTime();
    auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);  // the time over which the CPU is measured
    auto used = processCpuTime() - cpuBefore;
    auto elapsed = std::chrono::steady_clock::now() - began;
    // Over one second the whole process may use less than 100 ms of CPU. An acceptor that retried
    // at once after every failure would use far more.
    EXPECT_LT(used, elapsed / 10) << "the acceptor spins while no descriptor is left";

    taken.clear();
    // This is the same connection that waited in the queue, so the answer shows that accepting
    // resumed and the client was not lost.
    ASSERT_TRUE(client.send(stateRequest()));
    EXPECT_EQ(client.readLine(), "HTTP/1.1 200 OK") << log.text();
    EXPECT_EQ(log.count("Web panel: out of resources to accept"), 1) << "said once per shortage";
}

TEST_F(WebServerTest, ConnectionsWithoutAWebSocketPastTheLimitAreAnswered503) {
    start({.httpConnections = 2});
    auto browser = openSocket();  // upgraded: no longer one of the two
    // The server gives the place back once its side of the upgrade is done,
    // which may come after the client's; the greeting comes after both.
    for (const std::string& line : RecordingService::kGreetingLines) EXPECT_EQ(readMessage(*browser), line);
    test::LineClient first(web->port());
    // The second client sends nothing and still holds a place; together with the first, whose
    // connection stays open after its answer, it fills the limit of two.
    test::LineClient second(web->port());
    ASSERT_TRUE(first.send(stateRequest()));
    ASSERT_EQ(first.readLine(), "HTTP/1.1 200 OK");

    test::LineClient third(web->port());
    // The refusal comes without a request having been sent.
    EXPECT_EQ(third.readLine(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(third.waitForClose());
    EXPECT_EQ(log.count("Web panel: 2 connections without a WebSocket; answering further ones 503"), 1) << log.text();

    // A place that is given back serves the next connection.
    second.close();
    // Tries with a new connection each time, since the server may notice the close late and a
    // connection refused meanwhile is of no further use.
    EXPECT_TRUE(waitUntil([&] {
        test::LineClient next(web->port());
        return next.send(stateRequest()) && next.readLine() == "HTTP/1.1 200 OK";
    })) << log.text();
}

TEST_F(WebServerTest, BrowserPastTheClientLimitLearnsWhy) {
    start({.maxClients = 1});
    test::LineClient tcp(server->port());
    ASSERT_EQ(tcp.readLines(6), RecordingService::kGreetingLines);
    // The upgrade itself succeeds, so that the reason can travel in a WebSocket close frame, which
    // the read below reports as error::closed.
    auto browser = openSocket();
    beast::flat_buffer buffer;
    beast::error_code error;
    browser->read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(browser->reason().code, websocket::close_code::try_again_later);
    EXPECT_EQ(std::string(browser->reason().reason), "too many clients");
}

TEST_F(WebServerTest, AnAddressThatCannotBeBoundIsToldToTheOwner) {
    start();
    const struct {
        std::string address;
        std::uint16_t port;
        std::string failure;
    } cases[] = {
        {"127.0.0.1", web->port(), "127.0.0.1:" + std::to_string(web->port()) + " (Address already in use)"},
        {"192.0.2.1", 8080, "192.0.2.1:8080 (Cannot assign requested address)"},
        {"::1", web->port(), ""},
    };
    for (const auto& [address, port, failure] : cases) {
        WebServer other(*backend, WebServerSettings{address, port, {}}, server->loop());
        EXPECT_EQ(other.isListening(), failure.empty()) << address;
        EXPECT_EQ(other.startFailure(), failure) << address;
        if (!failure.empty()) {
            EXPECT_EQ(log.count("Web panel NOT started: " + failure + "\n"), 1) << log.text();
        }
    }
}

TEST_F(WebServerTest, ConnectionWithoutARequestIsClosedAfterTenSeconds) {
    start();
    auto began = std::chrono::steady_clock::now();
    test::LineClient idle(web->port());
    ASSERT_TRUE(idle.connected());
    // The upper bound of 15 seconds grows with kSlowdown for slow runs; the lower bound below does
    // not, as slowness can only lengthen the wait.
    EXPECT_TRUE(idle.waitForClose(std::chrono::milliseconds(15000 * test::kSlowdown)));
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, 9500ms);
    EXPECT_EQ(server->clientCount(), 0);
}

}  // namespace
}  // namespace zel::web
