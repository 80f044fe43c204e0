// The server with a real controller on the virtual module: a client that
// leaves while its command runs, and the server destroyed while commands
// are in flight.
#include <gtest/gtest.h>


#include "net/TcpServer.h"
#include "reliability/ReliabilitySupport.h"

namespace zel::test {
namespace {

// Each answer of the module comes 20 ms after its request: a screen read of
// twelve blocks takes a quarter of a second.
constexpr std::uint32_t kSlowAnswersUs = 20000;

// A client and its greeting lines; those show the start-up screen unless
// other clients' commands may already have changed it.
std::unique_ptr<LineClient> greetedClient(std::uint16_t port, bool startupScreen = true) {
    auto client = std::make_unique<LineClient>(port);
    EXPECT_TRUE(client->connected());
    std::vector<std::string> greeting = client->readLines(kStartupGreeting.size());
    if (startupScreen) {
        EXPECT_EQ(greeting, kStartupGreeting);
    } else {
        EXPECT_EQ(greeting.size(), kStartupGreeting.size());
    }
    return client;
}

TEST(ServerFaults, AClientThatLeavesWhileItsGetExteRunsLosesOnlyItsOwnCopyOfTheAnswer) {
    LogCapture log;
    ModuleRig rig(sim::Mode::Keyboard, 2s, kSlowAnswersUs);
    ASSERT_EQ(rig.failure(), "");
    TcpServer server(*rig.interpreter, 0);
    ASSERT_TRUE(server.isListening());
    auto leaving = greetedClient(server.port());
    auto staying = greetedClient(server.port());

    std::size_t start = rig.module->reportsReceived();
    ASSERT_TRUE(leaving->send("get exte\r\n"));
    ASSERT_TRUE(rig.module->waitForReports(start + 2, 5s));
    leaving->close();

    // The command runs to its end and its answer reaches the client that stayed, whole.
    std::optional<std::string> answer = staying->readLine();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("get exte ")) << *answer;
    EXPECT_EQ(answer->size(), 9u + 285u);
    EXPECT_EQ(rig.module->reportsReceived(), start + 12);  // all twelve blocks were read
    EXPECT_TRUE(log.waitFor("CLIENT disconnected from IP 127.0.0.1\n"));
    EXPECT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));

    // The server goes on: a new client is greeted and every client sees its command.
    auto newcomer = LineClient(server.port());
    EXPECT_EQ(newcomer.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
    ASSERT_TRUE(newcomer.send("set blight 0\r\n"));
    EXPECT_EQ(newcomer.readLine(), "set blight 0");
    EXPECT_EQ(staying->readLine(), "set blight 0");
}

TEST(ServerFaults, DestroyingTheServerWhileCommandsAreInFlightEndsWithinTheLimitsAndLeavesNoThread) {
    LogCapture log;
    ModuleRig rig(sim::Mode::Keyboard, 2s, kSlowAnswersUs);
    ASSERT_EQ(rig.failure(), "");
    int threadsBefore = threadCount();
    auto server = std::make_unique<TcpServer>(*rig.interpreter, 0);
    ASSERT_TRUE(server->isListening());
    std::vector<std::unique_ptr<LineClient>> clients;
    std::size_t start = rig.module->reportsReceived();
    for (int i = 0; i < 3; ++i) {
        clients.push_back(greetedClient(server->port(), i == 0));
        clients.back()->send("get inte\r\nset text 0 0 busy " + std::to_string(i) + "\r\nget exte\r\n");
    }
    ASSERT_TRUE(rig.module->waitForReports(start + 5, 5s));

    auto before = Clock::now();
    server.reset();
    auto took = Clock::now() - before;

    EXPECT_LT(took, 5000ms);
    EXPECT_EQ(log.count("did not end in time"), 0) << log.text();
    for (auto& client : clients) EXPECT_TRUE(client->waitForClose());
    EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";

    // The controller outlives its server and serves the next one.
    rig.controller->setServer(&rig.clients);
    EXPECT_TRUE(rig.interpreter->execute("get inte"));
    EXPECT_TRUE(rig.clients.waitForLine("get inte "));
}

// A command that waits on a silent module for longer than the 5000 ms stop
// limit: destroying the server ends that wait as a time-out, so neither the
// destroy nor the client's thread has to sit out the reply limit.
TEST(ServerFaults, DestroyingTheServerDuringAWaitLongerThanTheStopLimitEndsTheWaitAndReturnsPromptly) {
    LogCapture log;
    const auto replyLimit = 7000ms;
    ModuleRig rig(sim::Mode::Keyboard, replyLimit);
    ASSERT_EQ(rig.failure(), "");
    int threadsBefore = threadCount();
    auto server = std::make_unique<TcpServer>(*rig.interpreter, 0);
    auto client = greetedClient(server->port());
    rig.module->setMuted(true);
    std::size_t start = rig.module->reportsReceived();
    client->send("get exte\r\n");
    ASSERT_TRUE(rig.module->waitForReports(start + 1, 5s));

    auto before = Clock::now();
    server.reset();
    auto took = Clock::now() - before;
    EXPECT_LT(took, 1000ms * kSlowdown);
    EXPECT_TRUE(client->waitForClose());
    EXPECT_EQ(log.count("did not end in time"), 0) << log.text();
    EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; }, 1000ms * kSlowdown))
        << threadCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
}  // namespace zel::test
