/*
 * Runs PanelConnection against a LineServer over real TCP sockets. Text sent by the server is cut
 * into lines by the connection's reader, put into a LineQueue and announced through the queue's
 * callback. Window supplies that callback, which counts and signals, while the test's own thread
 * drains the queue in waitForLines. Apart from the test where nothing listens, the tests open the
 * connection, start its reader and then let lines flow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Conditions.h"
#include "support/LineClient.h"
#include "zelpanel/LineQueue.h"
#include "zelpanel/LineServer.h"
#include "zelpanel/PanelConnection.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::LineServer;

// Stands in for the window: collects what the reader delivers.
class Window {
public:
    Window() : queue([this] { wokenUp(); }) {}

    // Waits until `count` lines have been handled, taking them on each wake-up.
    std::vector<std::string> waitForLines(std::size_t count,
                                          std::chrono::milliseconds limit = LineServer::kWaitLimit) {
        // The predicate also runs before the first sleep, so lines queued before this call are
        // found without another wake-up. It runs with mutex_ held, which is what guards lines_
        // while the drain appends to it.
        std::unique_lock<std::mutex> lock(mutex_);
        wakeUp_.wait_for(lock, limit, [&] {
            queue.drain([this](const std::string& line) { lines_.push_back(line); });
            return lines_.size() >= count;
        });
        // lines_ is never cleared, so `count` means the total since construction, not new lines.
        // On a timeout the shorter list is returned and the caller's comparison shows what is
        // absent.
        return lines_;
    }

    int wakeUps() {
        std::lock_guard<std::mutex> guard(mutex_);
        return wakeUps_;
    }

    LineQueue queue;

private:
    void wokenUp() {
        // Taking the mutex keeps this from slipping between the waiter's last check and its sleep,
        // where the notification would be lost.
        std::lock_guard<std::mutex> guard(mutex_);
        ++wakeUps_;
        wakeUp_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::vector<std::string> lines_;
    int wakeUps_ = 0;
};

// Polls for conditions that signal nothing. The condition is tried once more after the last sleep,
// before the deadline is looked at, so a late success still counts.
bool waitUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + LineServer::kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Connected {
    explicit Connected(const std::string& host = "127.0.0.1") : connection(window.queue) {
        connection.open(host, server.port());
        // The chain stops at the first failure. The outcome is kept in a flag because ASSERT
        // macros cannot be used in a constructor; each test has to check it first.
        connected = connection.isConnected() && server.waitForClient() && connection.start();
    }
    LineServer server;
    Window window;
    // Declared last: it is built from window.queue, and it must be destroyed before the queue its
    // reader fills.
    PanelConnection connection;
    bool connected = false;
};

TEST(PanelConnectionTest, DeliversEachNonEmptyLineWithOneWakeUp) {
    Connected fixture;
    ASSERT_TRUE(fixture.connected);
    fixture.server.send("set blight 1\r\n");
    // A lone carriage return ends a line too. The empty lines between the line ends must be
    // dropped, leaving three.
    fixture.server.send("\n\nnotify key x01 x02\rset clear\n");
    std::vector<std::string> lines = fixture.window.waitForLines(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"set blight 1", "notify key x01 x02", "set clear"}));
    // A drain may take a line before the wake-up that follows its queueing has run.
    EXPECT_TRUE(waitUntil([&] { return fixture.window.wakeUps() >= 3; }));
    EXPECT_EQ(fixture.window.wakeUps(), 3);
}

TEST(PanelConnectionTest, ConnectsByHostName) {
    Connected fixture("localhost");
    ASSERT_TRUE(fixture.connected);
    // A name can resolve to several addresses; only one connection may reach the server.
    EXPECT_EQ(fixture.server.clientsAccepted(), 1);
}

TEST(PanelConnectionTest, SendLineEndsTheTextWithCarriageReturnAndLineFeed) {
    Connected fixture;
    ASSERT_TRUE(fixture.connected);
    fixture.connection.sendLine("set clear");
    fixture.connection.sendLine("set text 0 1  two  spaces");
    ASSERT_TRUE(fixture.server.waitForLines(2));
    EXPECT_EQ(fixture.server.received(), "set clear\r\nset text 0 1  two  spaces\r\n");
}

TEST(PanelConnectionTest, ALongLineArrivesInPiecesOf9999) {
    Connected fixture;
    ASSERT_TRUE(fixture.connected);
    // One character more than a piece holds: 9999 go out first, and the line end completes the
    // remaining single 'a'.
    fixture.server.send(std::string(10000, 'a') + "\r\n");
    std::vector<std::string> lines = fixture.window.waitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(9999, 'a'));
    EXPECT_EQ(lines[1], "a");
}

TEST(PanelConnectionTest, AClosedConnectionIsReportedOnce) {
    Connected fixture;
    ASSERT_TRUE(fixture.connected);
    // "partial" has no line end when the connection closes, so it is dropped and "disconnected"
    // comes next.
    fixture.server.send("set led x01\r\npartial");
    fixture.server.closeClient();
    std::vector<std::string> lines = fixture.window.waitForLines(2);
    EXPECT_EQ(lines, (std::vector<std::string>{"set led x01", "disconnected"}));
    // The reader ends after reporting; nothing follows. It is the only one that
    // queues lines, so once it has finished a third line would already be there.
    ASSERT_TRUE(waitUntil([&] { return fixture.connection.finished(); }));
    EXPECT_EQ(fixture.window.waitForLines(3, 50ms), lines);
    EXPECT_EQ(fixture.window.wakeUps(), 2);
    EXPECT_FALSE(fixture.connection.isConnected());
    fixture.connection.sendLine("set clear");  // lost without harm
}

TEST(PanelConnectionTest, NoServerMeansNotConnected) {
    test::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);

    Window window;
    PanelConnection connection(window.queue);
    EXPECT_FALSE(connection.isConnected());
    connection.sendLine("set clear");  // no socket yet: nothing happens
    connection.open("127.0.0.1", refusing.port());
    EXPECT_FALSE(connection.isConnected());
}

TEST(PanelConnectionTest, DestroyingWhileTheReaderWaitsEndsItAtOnceAndQuietly) {
    LineServer server;
    Window window;
    auto connection = std::make_unique<PanelConnection>(window.queue);
    connection->open("127.0.0.1", server.port());
    ASSERT_TRUE(connection->isConnected());
    ASSERT_TRUE(connection->start());
    ASSERT_TRUE(server.waitForClient());

    auto before = std::chrono::steady_clock::now();
    connection.reset();
    // The server has sent nothing, so a destructor that waited for the reader to receive something
    // would exceed this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms * test::kSlowdown);
    EXPECT_TRUE(server.waitForHangUp());
    // The owner's own close is not a dropped connection.
    EXPECT_EQ(window.wakeUps(), 0);
    EXPECT_TRUE(window.queue.empty());
}

TEST(PanelConnectionTest, ReopeningReplacesTheSocket) {
    LineServer first;
    LineServer second;
    Window window;
    PanelConnection connection(window.queue);
    connection.open("127.0.0.1", first.port());
    ASSERT_TRUE(connection.start());
    ASSERT_TRUE(first.waitForClient());
    connection.open("127.0.0.1", second.port());
    EXPECT_TRUE(first.waitForHangUp());
    ASSERT_TRUE(connection.start());
    ASSERT_TRUE(second.waitForClient());
    second.send("set clear\r\n");
    // The list holds everything since the start, so this also shows that replacing the first
    // socket queued no "disconnected".
    EXPECT_EQ(window.waitForLines(1), std::vector<std::string>{"set clear"});
}

}  // namespace
}  // namespace zel
