// The protocol as clients see it: a real line server over the interpreter and
// the controller on the virtual module.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/ModelFixture.h"
#include "net/TcpServer.h"
#include "support/Conditions.h"
#include "support/LineClient.h"
#include "support/LogCapture.h"

namespace zel {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The picture's six lines and the module's mode.
constexpr std::size_t kGreetingLines = 7;

class ServedProtocolTest : public ModelFixture {
protected:
    void serve(sim::Mode mode = sim::Mode::Keyboard) {
        open(mode);
        server = std::make_unique<TcpServer>(*interpreter, 0);
        ASSERT_TRUE(server->isListening());
    }

    std::unique_ptr<test::LineClient> greetedClient(std::size_t greetingLines = kGreetingLines) {
        auto client = std::make_unique<test::LineClient>(server->port());
        std::vector<std::string> greeting = client->readLines(greetingLines);
        EXPECT_EQ(greeting.size(), greetingLines);
        if (!greeting.empty()) lastGreeting = greeting;
        return client;
    }

    // Each client's next line is the echo of a command sent now: nothing came in between.
    void expectNothingElseBefore(const std::vector<test::LineClient*>& clients, const std::string& command) {
        ASSERT_TRUE(clients.front()->send(command + "\r\n"));
        for (test::LineClient* client : clients) EXPECT_EQ(client->readLine(), command);
    }

    // Does what zelhost does once the module's device has ended: tells the controller.
    void loseTheModuleWhenItsDeviceEnds() {
        watcher = std::thread([this] {
            if (waitUntil([this] { return port->finished(); }, 10s)) controller->moduleLost();
        });
    }

    void TearDown() override {
        if (watcher.joinable()) watcher.join();
        server.reset();
        ModelFixture::TearDown();
    }

    std::unique_ptr<TcpServer> server;
    std::thread watcher;
    std::vector<std::string> lastGreeting;
};

TEST_F(ServedProtocolTest, EepromBytesThatWouldEndALineReachEveryClientAsPlaceholders) {
    serve();
    auto asking = greetedClient();
    auto other = greetedClient();
    // Line 1 of screen 2 tries to forge a command line; line 2 of screen 2 starts with a zero byte.
    const std::string forged = "\r\nset led xff\r\n";
    ASSERT_TRUE(module->poke(sim::Memory::InternalEeprom, 47 + 5, Bytes(forged.begin(), forged.end())));
    ASSERT_TRUE(module->poke(sim::Memory::InternalEeprom, 47 + 26, Bytes{0}));

    ASSERT_TRUE(asking->send("get inte\r\n"));
    for (test::LineClient* client : {asking.get(), other.get()}) {
        std::optional<std::string> answer = client->readLine();
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->size(), 9u + 285u) << *answer;
        EXPECT_TRUE(answer->starts_with("get inte -1|-1|ff|ff|ff|"));
        // Each replaced byte keeps its place: the fields after it are where they belong.
        EXPECT_EQ(answer->substr(9 + 57 + 15, 21), "??set led xff??\xff\xff\xff\xff\xff|");
        EXPECT_EQ(answer->substr(9 + 57 + 36, 2), "?\xff");
    }
    expectNothingElseBefore({asking.get(), other.get()}, "set blight 0");
}

TEST_F(ServedProtocolTest, ALineNotUnderstoodIsAnsweredToItsSenderOnlyAndStillLogged) {
    serve();
    auto sender = greetedClient();
    auto other = greetedClient();
    LogCapture log;
    for (std::string line : {"hello", "set led", "SET led 1", "get foo", "set text 0 1 "}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(sender->send(line + "\r\n"));
        EXPECT_EQ(sender->readLine(), "err not understood");
        EXPECT_EQ(log.count("ERROR: (Unknown command: " + line + ")\n"), 1);
    }
    // A comment is answered the same, and logged only at a debug level.
    ASSERT_TRUE(sender->send("# marker\r\n"));
    EXPECT_EQ(sender->readLine(), "err not understood");
    EXPECT_EQ(log.count("ERROR: (Unknown command: # marker)\n"), 0);
    expectNothingElseBefore({other.get(), sender.get()}, "set blight 0");
}

TEST_F(ServedProtocolTest, InFlasherModeASetOrGetIsAnsweredErrFlasherAlone) {
    serve(sim::Mode::Flasher);
    auto sender = greetedClient();
    auto other = greetedClient();
    // The greeting already tells a client not to bother.
    EXPECT_EQ(lastGreeting.back(), "notify mode flasher");
    ASSERT_TRUE(sender->send("set led 1\r\nget inte\r\nhello\r\n"));
    EXPECT_EQ(sender->readLines(3), (std::vector<std::string>{"err flasher", "err flasher", "err not understood"}));
    EXPECT_EQ(other->readLines(2), (std::vector<std::string>{"err flasher", "err flasher"}));
    ASSERT_TRUE(other->send("hello\r\n"));
    EXPECT_EQ(other->readLine(), "err not understood");
}

TEST_F(ServedProtocolTest, AGetOrSetCutOffByAnUnplugIsAnsweredErrModuleAwayToItsSender) {
    struct Case {
        const char* command;
        std::size_t unpluggedAtReport;  // of the command's own reports; a bank takes 12 (13 for set exte)
    };
    const Case cases[] = {{"get inte", 1}, {"get inte", 12}, {"get exte", 2},  {"get exte", 7},
                          {"set inte", 1}, {"set inte", 12}, {"set exte", 5}, {"set exte", 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " unplugged at report " << c.unpluggedAtReport);
        // The full reply limit: only the module's leaving may end the command's wait.
        open(sim::Mode::Keyboard, DeviceController::Timing{});
        server = std::make_unique<TcpServer>(*interpreter, 0);
        auto sender = greetedClient();
        auto other = greetedClient();
        loseTheModuleWhenItsDeviceEnds();
        ASSERT_TRUE(module->unplugAfter(module->reportsReceived() + c.unpluggedAtReport));

        ASSERT_TRUE(sender->send(std::string(c.command) + "\r\n"));
        // The command may see its device end before the owner has told every client.
        std::vector<std::string> heard = sender->readLines(2);
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, (std::vector<std::string>{"err module away", "notify module away"}));
        EXPECT_EQ(other->readLine(), "notify module away");
        expectNothingElseBefore({other.get(), sender.get()}, "set blight 0");
    }
}

TEST_F(ServedProtocolTest, WhileTheModuleIsAwaySplashCommandsAreAnsweredAtOnceToTheirSender) {
    serve();
    auto sender = greetedClient();
    auto other = greetedClient();
    controller->moduleLost();
    EXPECT_EQ(other->readLine(), "notify module away");
    EXPECT_EQ(sender->readLine(), "notify module away");
    for (const char* command : {"get inte", "get exte", "set inte", "set exte 00|05|"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(sender->send(std::string(command) + "\r\n"));
        EXPECT_EQ(sender->readLine(1s), "err module away");
    }
    expectNothingElseBefore({other.get(), sender.get()}, "set blight 0");
}

TEST_F(ServedProtocolTest, AWrittenBankIsAnnouncedToEveryClientAndAFailureToItsWriterAlone) {
    serve();
    auto writer = greetedClient();
    auto other = greetedClient();
    for (const char* bank : {"inte", "exte"}) {
        SCOPED_TRACE(bank);
        ASSERT_TRUE(writer->send("set " + std::string(bank) + " 00|05|00|00|00|Hello\r\n"));
        for (test::LineClient* client : {writer.get(), other.get()}) {
            EXPECT_EQ(client->readLine(), "notify " + std::string(bank) + " written");
        }
    }
    EXPECT_EQ(module->peek(sim::Memory::ExternalEeprom, 5, 5), (Bytes{'H', 'e', 'l', 'l', 'o'}));

    // A module that takes the reports but never answers.
    open(sim::Mode::Keyboard);
    server = std::make_unique<TcpServer>(*interpreter, 0);
    writer = greetedClient();
    other = greetedClient();
    module->setMuted(true);
    ASSERT_TRUE(writer->send("set inte\r\nset exte\r\nget inte\r\n"));
    EXPECT_EQ(writer->readLines(3, 10s),
              (std::vector<std::string>{"err inte not written", "err exte not written", "err inte not read"}));
    module->setMuted(false);
    expectNothingElseBefore({other.get(), writer.get()}, "set blight 0");
}

TEST_F(ServedProtocolTest, ARelayCommandIsEchoedToEveryClientAsTheModuleTakesIt) {
    serve();
    auto sender = greetedClient();
    auto other = greetedClient();
    struct Case {
        const char* command;
        const char* echo;
        Bytes report;
    };
    const Case cases[] = {
        {"set relay -1", "set relay -1", {0xB1, 0xFF, 0xFF}},   {"set relay 0", "set relay 0", {0xB1, 0, 0}},
        {"set relay 500", "set relay 500", {0xB1, 0xF4, 0x01}}, {"set relay 65535", "set relay -1", {0xB1, 0xFF, 0xFF}},
        {"set relay 65537", "set relay 1", {0xB1, 1, 0}},      {"set relay x10", "set relay 0", {0xB1, 0, 0}},
    };
    std::vector<Bytes> expectedReports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(sender->send(std::string(c.command) + "\r\n"));
        for (test::LineClient* client : {sender.get(), other.get()}) EXPECT_EQ(client->readLine(), c.echo);
        expectedReports.push_back(padded(c.report, 24));
    }
    // The echo goes out before the report: wait for the module to have them all.
    ASSERT_TRUE(module->waitForReports(marked + expectedReports.size(), 5s));
    EXPECT_EQ(reportsSinceMark(), expectedReports);
}

TEST_F(ServedProtocolTest, AClientGreetedWhileTheModuleIsAwayIsToldSoRightAfterItsGreeting) {
    serve();
    controller->moduleLost();
    test::LineClient newcomer(server->port());
    std::vector<std::string> greeting = newcomer.readLines(kGreetingLines + 1);
    ASSERT_EQ(greeting.size(), kGreetingLines + 1);
    EXPECT_EQ(greeting.front(), "set led x00");
    EXPECT_EQ(greeting[kGreetingLines - 1], "notify mode keyboard");
    EXPECT_EQ(greeting.back(), "notify module away");

    // Back in the mode it left in: no news about the mode.
    controller->moduleReturned(port.get());
    EXPECT_EQ(newcomer.readLine(), "notify module back");
    auto later = greetedClient();
    expectNothingElseBefore({later.get(), &newcomer}, "set blight 0");
}

}  // namespace
}  // namespace zel
