/*
 * Runs a TcpServer on loopback over a RecordingService and watches it from outside through
 * LineClients, the log and the service's records. A command travels from a client through the
 * server to execute(), whose echo goes back out to every client; notify() starts the same
 * broadcast without a command. Each test calls startServer() itself, because some first set fields
 * of the service that the server's threads will read. The server works on threads of its own, so
 * its effects are mostly waited for with a time limit rather than checked at once.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "net/TcpServer.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::RecordingService;
using test::LineClient;
using test::waitUntil;

using Clock = std::chrono::steady_clock;

// Members are destroyed from the last to the first, so the server goes before the service and the
// log it works with.
class TcpServerTest : public ::testing::Test {
protected:
    void TearDown() override { server.reset(); }

    // Port 0 lets the system pick a free one, so tests never collide on a fixed number; port()
    // then tells which it is.
    void startServer(int maxClients = TcpServer::kDefaultMaxClients, ClientOutputLimits limits = {}) {
        server = std::make_unique<TcpServer>(service, 0, "127.0.0.1", maxClients, limits);
        ASSERT_TRUE(server->isListening());
        ASSERT_NE(server->port(), 0);
    }

    // A client that has received its greeting.
    std::unique_ptr<LineClient> connectGreeted() {
        auto client = std::make_unique<LineClient>(server->port());
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(client->connected());
        EXPECT_EQ(client->readLines(6), RecordingService::kGreetingLines);
        return client;
    }

    LogCapture log;
    RecordingService service;
    std::unique_ptr<TcpServer> server;
};

TEST_F(TcpServerTest, GreetingComesBeforeAnyBroadcastLine) {
    startServer();
    std::atomic<bool> stopTicking{false};
    // Broadcasts run before, during and after each join, so a tick that slips in ahead of a
    // greeting shows up as a wrong line in readLines(6).
    std::thread ticker([&] {
        for (int tick = 0; !stopTicking; ++tick) {
            service.notify("tick " + std::to_string(tick));
            std::this_thread::sleep_for(200us);  // pacing only: clients join while lines flow
        }
    });
    for (int i = 0; i < 5; ++i) {
        LineClient client(server->port());
        EXPECT_EQ(client.readLines(6), RecordingService::kGreetingLines) << "client " << i;
        // From then on the ticks follow without a gap.
        auto first = client.readLine();
        ASSERT_TRUE(first && first->rfind("tick ", 0) == 0) << (first ? *first : "nothing");
        // A client may join at any tick, so the count starts from the first one it sees: after
        // "tick 41" the next 20 lines must be 42 to 61.
        int expected = std::stoi(first->substr(5)) + 1;
        for (const std::string& line : client.readLines(20)) EXPECT_EQ(line, "tick " + std::to_string(expected++));
    }
    stopTicking = true;
    ticker.join();
    EXPECT_EQ(log.count("CLIENT connected from IP 127.0.0.1\n"), 5);
}

TEST_F(TcpServerTest, EveryLineAReaderHandsOverReachesEveryClientIncludingTheSender) {
    startServer();
    // Starting the server attaches its hub to the service exactly once.
    EXPECT_EQ(service.serverHistory(), std::vector<ServerLink*>{&server->hub()});
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(connectGreeted());

    // Each client sends once, in mixed order, and the double space in the second command must
    // survive.
    const std::vector<std::pair<int, std::string>> commands = {
        {1, "set led 1"}, {2, "set text 0 1 hi  there"}, {0, "get inte"}};
    ::testing::internal::CaptureStdout();
    std::vector<std::string> sent;
    for (const auto& [sender, command] : commands) {
        clients[sender]->send(command + "\r\n");
        sent.push_back(command);
        // Waiting for every echo before the next command is sent fixes the order in which
        // executed() lists them, though they come from different connections.
        for (auto& client : clients) EXPECT_EQ(client->readLine(), command);
    }
    std::string echoed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(service.executed(), sent);
    for (const std::string& command : sent) {
        // The server also prints each line it receives to standard output, with the sender's
        // address in front.
        EXPECT_NE(echoed.find("S_RX(127.0.0.1):" + command + "\n"), std::string::npos) << echoed;
    }
}

TEST_F(TcpServerTest, LinesAreCutFromTheStreamAndEmptyOnesIgnored) {
    // Set before the server starts, as this is a plain field that its threads read. Without echo,
    // the client need not read back the long lines.
    service.echo = false;
    startServer();
    auto client = connectGreeted();
    // The first two pieces join into "set led 1". The line ends that follow, and the lone zero,
    // make only empty lines, which must not reach the service. The 10500 characters are cut at
    // 9999, leaving 501.
    for (const std::string& piece : {std::string("se"), std::string("t led 1\r"), std::string("\n\r\n\n"),
                                     std::string(1, '\0'), std::string(10500, 'y') + "\n",
                                     std::string("a\0b\rc\n", 6)}) {
        client->send(piece);
    }
    const std::vector<std::string> expected = {"set led 1", std::string(9999, 'y'), std::string(501, 'y'),
                                               "a", "b", "c"};
    // Waits for at least the expected number; the comparison after it then also catches lines too
    // many.
    ASSERT_TRUE(waitUntil([&] { return service.executed().size() >= expected.size(); }));
    EXPECT_EQ(service.executed(), expected);
}

// A script sends its lines and ends its input at once: it still gets the
// greeting and the echo of each line before the server closes.
TEST_F(TcpServerTest, ClientThatEndsItsInputAtOnceIsGreetedAndAnswered) {
    startServer();
    // With no lines at all, the end of input is the only thing the client sends, and the greeting
    // must still come.
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{}, std::vector<std::string>{"set led 3"},
          std::vector<std::string>{"set led 4", "set led 5"}}) {
        LineClient client(server->port());
        ASSERT_TRUE(client.connected());
        for (const std::string& line : lines) client.send(line + "\r\n");
        // Ends only the sending direction, so the client can go on reading.
        client.endSending();
        EXPECT_EQ(client.readLines(6), RecordingService::kGreetingLines) << lines.size() << " lines";
        for (const std::string& line : lines) EXPECT_EQ(client.readLine(), line);
        EXPECT_TRUE(client.waitForClose());
    }
}

TEST_F(TcpServerTest, ClientThatLeavesIsCollectedAndTheOthersGoOn) {
    startServer();
    auto leaving = connectGreeted();
    auto staying = connectGreeted();
    EXPECT_EQ(server->clientCount(), 2);

    leaving->close();
    // This is the last of the three entries compared below, so once it is there the log can be
    // read in one go.
    ASSERT_TRUE(log.waitFor("   Garbage: deleting client 127.0.0.1\n"));
    EXPECT_EQ(server->clientCount(), 1);
    std::string text = log.text();
    auto disconnected = text.find("CLIENT disconnected from IP 127.0.0.1\n");
    auto exiting = text.find("   Exiting thread 127.0.0.1\n");
    auto collected = text.find("   Garbage: deleting client 127.0.0.1\n");
    // A missing entry gives npos, the largest value, so the comparison that has it on the left
    // fails as well.
    EXPECT_LT(disconnected, exiting);
    EXPECT_LT(exiting, collected);

    staying->send("set blight 0\n");
    EXPECT_EQ(staying->readLine(), "set blight 0");
    service.notify("notify key x01 x00");
    EXPECT_EQ(staying->readLine(), "notify key x01 x00");
}

TEST_F(TcpServerTest, ClientsThatComeAndGoAtOnceAreAllCollected) {
    startServer();
    auto staying = connectGreeted();
    std::atomic<bool> stopNotifying{false};
    std::atomic<int> notified{0};
    std::thread notifier([&] {
        while (!stopNotifying) service.notify("n " + std::to_string(notified++));
    });
    const int visitors = 60;
    for (int i = 0; i < visitors; ++i) {
        LineClient visitor(server->port());
        // Half of the visitors also leave a command behind, so echoes may turn up among the
        // numbered lines.
        if (i % 2 == 0) visitor.send("set led 1\n");
    }  // each closes at once, often before its reader has started
    // Exactly the 60 visitors; the client that stayed must not be among the collected.
    ASSERT_TRUE(waitUntil([&] { return log.count("   Garbage: deleting client") == visitors; }, 5000ms))
        << log.count("   Garbage: deleting client");
    stopNotifying = true;
    // After the join the counter no longer moves and equals the number of lines broadcast.
    notifier.join();
    EXPECT_EQ(server->clientCount(), 1);
    // The client that stayed received every broadcast line, in order.
    int expected = 0;
    while (expected < notified) {
        auto line = staying->readLine();
        // No line in time ends the loop, and the comparison after it reports how many are missing.
        if (!line) break;
        if (line->rfind("n ", 0) != 0) continue;  // an echoed "set led 1"
        EXPECT_EQ(*line, "n " + std::to_string(expected++));
    }
    EXPECT_EQ(expected, notified.load());
}

// Broadcasts numbered lines while a reading client checks every one of them,
// timing every broadcast.
struct BroadcastResult {
    std::vector<Clock::duration> sendTimes;
    // How many lines arrived correct and without a gap, counted from the first.
    int received = 0;
    bool inOrder = true;

    // A broadcast that waited for the stopped client would take until it is
    // dropped; scheduling on a busy machine only adds the odd outlier.
    void expectNoBroadcastWaited() {
        // Sorts in place, so the times are no longer in sending order afterwards. At least one
        // broadcast must have been timed.
        std::sort(sendTimes.begin(), sendTimes.end());
        // With 40000 times this is index 39600, so the 399 slowest broadcasts are left out of the
        // tight limit and only the looser one below covers them.
        auto percentile99 = sendTimes[sendTimes.size() * 99 / 100];
        auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        EXPECT_LT(percentile99, 20ms * test::kSlowdown) << ms(percentile99) << " ms";
        EXPECT_LT(sendTimes.back(), 1000ms * test::kSlowdown) << ms(sendTimes.back()) << " ms";
    }
};

// Each line is its number filled up with dots to the given width, so width must be no less than
// the digits of the largest number: 7 at width 200 is "7" and 199 dots.
BroadcastResult broadcastNumbered(RecordingService& service, LineClient& reader, int count, std::size_t width) {
    BroadcastResult result;
    std::atomic<int> received{0};
    std::thread readerThread([&] {
        for (int expected = 0; expected < count; ++expected) {
            auto line = reader.readLine(5000ms);
            std::string want = std::to_string(expected);
            want += std::string(width - want.size(), '.');
            if (!line || *line != want) {
                // The first wrong or missing line ends the reading, and received keeps the count
                // up to there.
                result.inOrder = false;
                return;
            }
            received = expected + 1;
        }
    });
    // After every 256 lines the loop lets the reader catch up: at number 1023 it goes on once 512
    // lines have been received. That wait lies outside the timed part, so it does not count as a
    // slow broadcast.
    for (int number = 0; number < count; ++number) {
        std::string line = std::to_string(number);
        line += std::string(width - line.size(), '.');
        auto before = Clock::now();
        service.notify(line);
        result.sendTimes.push_back(Clock::now() - before);
        // Keep the reading client's backlog small, so that only the stopped one grows.
        if (number % 256 == 255) waitUntil([&] { return received > number - 512 || !result.inOrder; }, 5000ms);
    }
    readerThread.join();
    result.received = received;
    return result;
}

TEST_F(TcpServerTest, ClientThatStopsReadingIsDroppedOnceTooMuchIsPending) {
    // The time limit of 10 s is there to stay out of the way: the pending output should pass 1 MiB
    // long before.
    startServer(TcpServer::kDefaultMaxClients, ClientOutputLimits{std::size_t{1} << 20, 10000ms});
    auto reading = connectGreeted();
    LineClient stopped(server->port(), 4096);  // never reads a byte
    // This client reads no greeting, so the client count is the sign that the server has taken it
    // in.
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));

    const int lines = 40000;  // about 8 MB: well beyond what the sockets hold
    BroadcastResult result = broadcastNumbered(service, *reading, lines, 200);
    EXPECT_TRUE(result.inOrder);
    EXPECT_EQ(result.received, lines);
    result.expectNoBroadcastWaited();
    EXPECT_EQ(log.count("CLIENT 127.0.0.1 dropped: too much output pending"), 1) << log.text();
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    EXPECT_TRUE(stopped.waitForClose());
}

TEST_F(TcpServerTest, ClientThatTakesNothingForTooLongIsDropped) {
    // The other way round: 20000 lines of 200 characters are about 4 MB, far below 64 MiB, so only
    // the 300 ms without progress can drop the client.
    startServer(TcpServer::kDefaultMaxClients, ClientOutputLimits{std::size_t{64} << 20, 300ms});
    auto reading = connectGreeted();
    LineClient stopped(server->port(), 4096);
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));

    BroadcastResult result = broadcastNumbered(service, *reading, 20000, 200);
    auto broadcastEnded = Clock::now();
    EXPECT_TRUE(result.inOrder);
    EXPECT_EQ(result.received, 20000);
    result.expectNoBroadcastWaited();
    ASSERT_TRUE(log.waitFor("CLIENT 127.0.0.1 dropped: it has taken nothing for too long", 3000ms)) << log.text();
    // Counted from the end of the broadcast, since the drop may come during it or shortly after.
    EXPECT_LT(Clock::now() - broadcastEnded, 2000ms * test::kSlowdown);
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    // Dropping one client must leave the broadcast to the other intact.
    service.notify("still here");
    EXPECT_EQ(reading->readLine(), "still here");
}

TEST_F(TcpServerTest, SecondServerOnAUsedPortLogsAndAcceptsNothing) {
    startServer();
    std::string port = std::to_string(server->port());
    RecordingService otherService;
    {
        TcpServer second(otherService, server->port());
        EXPECT_FALSE(second.isListening());
        EXPECT_EQ(second.port(), 0);
        EXPECT_EQ(log.count("Error 98\n"), 1) << log.text();
        EXPECT_EQ(log.count("Server socket NOT started: " + port + " (port already used)\n"), 1);
        // The first server still serves.
        auto client = connectGreeted();
        EXPECT_EQ(server->clientCount(), 1);
        EXPECT_EQ(second.clientCount(), 0);
    }
    // Even a server that never listened attaches itself to its service and detaches again when
    // destroyed, which makes two entries with null as the last.
    EXPECT_EQ(otherService.serverHistory().size(), 2u);
    EXPECT_EQ(otherService.serverHistory().back(), nullptr);
}

TEST_F(TcpServerTest, ClientsBeyondTheLimitAreRefusedAtOnce) {
    startServer(2);
    auto first = connectGreeted();
    auto second = connectGreeted();

    LineClient refused(server->port());
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_EQ(log.count("CLIENT refused from IP 127.0.0.1: 2 clients connected (limit 2)\n"), 1) << log.text();
    // The refused client is not logged as connected, so the count stays at two.
    EXPECT_EQ(log.count("CLIENT connected from IP 127.0.0.1\n"), 2);

    first->close();
    // The place is free only once the server has noticed the close; a client that connects earlier
    // could still be refused.
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    auto later = connectGreeted();
    EXPECT_EQ(server->clientCount(), 2);
}

TEST_F(TcpServerTest, DestroyWithBusyClientsEndsPromptlyAndLeavesNoThread) {
    // Taken before startServer(), so the server's own threads count as extra until they have
    // ended.
    int threadsBefore = test::threadCount();
    service.executeDelay = 2ms;  // commands are in flight when the server goes
    startServer();
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectGreeted());
        std::string burst;
        // Four clients send 200 commands each, 800 in all, so plenty are still waiting when the
        // server goes.
        for (int n = 0; n < 200; ++n) burst += "set led " + std::to_string(n) + "\r\n";
        clients.back()->send(burst);
    }
    std::atomic<bool> stopNotifying{false};
    std::thread notifier([&] {
        while (!stopNotifying) service.notify("notify ir 1 x42");
    });
    // Makes sure that commands are really being executed before the server is destroyed.
    ASSERT_TRUE(waitUntil([&] { return service.executed().size() >= 8; }));

    auto before = Clock::now();
    server.reset();
    auto took = Clock::now() - before;
    // Only now, after the server is gone: broadcasts keep coming throughout its destruction and
    // then find no server attached.
    stopNotifying = true;
    notifier.join();

    EXPECT_LT(took, 1000ms * test::kSlowdown);
    EXPECT_EQ(service.serverHistory().back(), nullptr);
    for (auto& client : clients) EXPECT_TRUE(client->waitForClose());
    EXPECT_TRUE(waitUntil([&] { return test::threadCount() == threadsBefore; }))
        << test::threadCount() << " threads, " << threadsBefore << " before";
}

TEST_F(TcpServerTest, DestroyWaitsForTheCommandInProgress) {
    int threadsBefore = test::threadCount();
    service.executeDelay = 300ms;
    startServer();
    auto client = connectGreeted();
    client->send("get exte\n");
    // executed() lists a command as it starts, so its 300 ms sleep is still ahead or under way
    // when the server is destroyed.
    ASSERT_TRUE(waitUntil([&] { return service.executed().size() == 1; }));

    auto before = Clock::now();
    server.reset();
    auto took = Clock::now() - before;
    // completed() counts at the very end of execute(), so 1 shows that the destructor waited for
    // the command to finish.
    EXPECT_EQ(service.completed(), 1) << "the server was gone before the command it was running returned";
    EXPECT_LT(took, 5000ms);
    EXPECT_EQ(log.count("did not end in time"), 0);
    EXPECT_TRUE(client->waitForClose());
    EXPECT_TRUE(waitUntil([&] { return test::threadCount() == threadsBefore; }));
}


}  // namespace
}  // namespace zel
