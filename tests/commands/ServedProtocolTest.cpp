// The protocol as clients see it: a real line server over the interpreter and
// the controller on the virtual module.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/ModelFixture.h"
#include "net/TcpServer.h"
#include "support/LineClient.h"
#include "support/LogCapture.h"

namespace zel {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr std::size_t kGreetingLines = 6;

class ServedProtocolTest : public ModelFixture {
protected:
    void serve(sim::Mode mode = sim::Mode::Keyboard) {
        open(mode);
        server = std::make_unique<TcpServer>(*interpreter, 0);
        ASSERT_TRUE(server->isListening());
    }

    std::unique_ptr<LineClient> greetedClient(std::size_t greetingLines = kGreetingLines) {
        auto client = std::make_unique<LineClient>(server->port());
        EXPECT_EQ(client->readLines(greetingLines).size(), greetingLines);
        return client;
    }

    // Each client's next line is the echo of a command sent now: nothing came in between.
    void expectNothingElseBefore(const std::vector<LineClient*>& clients, const std::string& command) {
        ASSERT_TRUE(clients.front()->send(command + "\r\n"));
        for (LineClient* client : clients) EXPECT_EQ(client->readLine(), command);
    }

    void TearDown() override {
        server.reset();
        ModelFixture::TearDown();
    }

    std::unique_ptr<TcpServer> server;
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
    for (LineClient* client : {asking.get(), other.get()}) {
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
    expectNothingElseBefore({other.get(), sender.get()}, "set blight 0");
}

TEST_F(ServedProtocolTest, InFlasherModeASetOrGetIsAnsweredErrFlasherAlone) {
    serve(sim::Mode::Flasher);
    auto sender = greetedClient();
    auto other = greetedClient();
    ASSERT_TRUE(sender->send("set led 1\r\nget inte\r\nhello\r\n"));
    EXPECT_EQ(sender->readLines(3), (std::vector<std::string>{"err flasher", "err flasher", "err not understood"}));
    EXPECT_EQ(other->readLines(2), (std::vector<std::string>{"err flasher", "err flasher"}));
    ASSERT_TRUE(other->send("hello\r\n"));
    EXPECT_EQ(other->readLine(), "err not understood");
}

}  // namespace
}  // namespace zel
