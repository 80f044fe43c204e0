// zelhost and zelsim as real processes, driven by several TCP clients.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/Conditions.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kBlankRow(20, ' ');

class HostEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        if (host) {
            host->process().signal(SIGTERM);
            host->process().wait();
        }
    }

    // The model in `mode` and zelhost serving it.
    void start(const std::string& mode = "keyboard") {
        model = std::make_unique<ModelProcess>(mode);
        ASSERT_EQ(model->failure(), "");
        host = HostProcess::plainService(model->root());
        port = host->waitForPort();
        ASSERT_NE(port, 0) << host->process().output();
        ASSERT_TRUE(host->waitUntilAttached(port)) << host->process().output();
    }

    // A client that has read the greeting it expects.
    std::unique_ptr<LineClient> greetedClient(const std::vector<std::string>& greeting = kStartupGreeting,
                                              bool narrow = false) {
        auto client = narrow ? LineClient::narrow(port) : std::make_unique<LineClient>(port);
        EXPECT_TRUE(client->connected());
        EXPECT_EQ(client->readLines(greeting.size()), greeting);
        return client;
    }

    // The next line of every client, which must be `line`.
    void expectEveryClientReads(const std::vector<LineClient*>& clients, const std::string& line) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            EXPECT_EQ(clients[i]->readLine(), line) << "client " << i << "; zelhost wrote:\n"
                                                    << host->process().output();
        }
    }

    std::unique_ptr<ModelProcess> model;
    std::unique_ptr<HostProcess> host;
    std::uint16_t port = 0;
};

TEST_F(HostEndToEnd, GreetsEachClientWithThePictureAndEchoesEveryCommandToAllClients) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto a = greetedClient();
    auto b = greetedClient();
    auto c = greetedClient();
    std::vector<LineClient*> all = {a.get(), b.get(), c.get()};

    ASSERT_TRUE(b->send("set led x01\r\n"));
    expectEveryClientReads(all, "set led x01");
    EXPECT_TRUE(host->process().waitForLine("S_RX(127.0.0.1):set led x01"));

    ASSERT_TRUE(a->send("set clear\r\nset text 2 0 Hi\r\n"));
    expectEveryClientReads(all, "set clear");
    expectEveryClientReads(all, "set text 0 0   Hi" + std::string(16, ' '));

    // The module got the text (the echo leaves before the report), and a
    // client that comes later is greeted with the new picture.
    const std::string row = "\"  Hi" + std::string(16, ' ') + "\"";
    auto deadline = Clock::now() + 5s;
    while (model->control("state").find(row) == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(model->control("state").find(row), std::string::npos) << model->control("state");
    auto late = greetedClient({"set led x01", "set lcd x04", "set blight 1", "set contrast 22",
                               "set text 0 0   Hi" + std::string(16, ' '), "set text 0 1 " + kBlankRow,
                               "notify mode keyboard"});
    ASSERT_TRUE(late->send("set contrast 30\r\n"));
    expectEveryClientReads({a.get(), b.get(), c.get(), late.get()}, "set contrast 30");
}

TEST_F(HostEndToEnd, KeyAndInfraredEventsOfTheModuleReachEveryClient) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto a = greetedClient();
    auto b = greetedClient();

    ASSERT_EQ(model->control("key 1F 20"), "ok");
    expectEveryClientReads({a.get(), b.get()}, "notify key x1f x20");
    ASSERT_EQ(model->control("ir 01 02 FF"), "ok");
    expectEveryClientReads({a.get(), b.get()}, "notify ir 3 x01 x02 xff");
}

// Five 57-character screen records in the form the server answers with.
std::string screenText() {
    std::string text;
    const char* lines[5][2] = {{"Welcome", "to the shop"}, {"Open", "9 to 5"}, {"Coffee", "1.50"},
                               {"", "second row only"}, {"12345678901234567890", "ABCDEFGHIJKLMNOPQRST"}};
    for (int k = 0; k < 5; ++k) {
        char record[64];
        std::snprintf(record, sizeof record, "%02d|%02d|%02x|%02x|%02x|%-20s|%-20s|", k * 7, 59 - k, k + 1, 3 * k,
                      0x20 + k, lines[k][0], lines[k][1]);
        text += record;
    }
    return text;
}

TEST_F(HostEndToEnd, ScreenTextRoundTripsThroughTheInternalEeprom) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto a = greetedClient();
    auto b = greetedClient();
    const std::string text = screenText();
    ASSERT_EQ(text.size(), 285u);

    ASSERT_TRUE(a->send("set inte " + text + "\r\nget inte\r\n"));
    expectEveryClientReads({a.get(), b.get()}, "notify inte written");
    expectEveryClientReads({a.get(), b.get()}, "get inte " + text);
}

TEST_F(HostEndToEnd, FlasherModeAnswersSetAndGetWithErrFlasherToAllAndIgnoresOtherLines) {
    ASSERT_NO_FATAL_FAILURE(start("flasher"));
    // In flasher mode nothing writes a start-up screen: the picture is blank.
    const std::vector<std::string> blank = {"set led x00",
                                            "set lcd x00",
                                            "set blight 0",
                                            "set contrast 0",
                                            "set text 0 0 " + kBlankRow,
                                            "set text 0 1 " + kBlankRow,
                                            "notify mode flasher"};
    auto a = greetedClient(blank);
    auto b = greetedClient(blank);

    // Lines of one client run in order: hello is answered to its sender alone, first.
    ASSERT_TRUE(a->send("hello\r\nset led 1\r\n"));
    EXPECT_EQ(a->readLine(), "err not understood");
    expectEveryClientReads({a.get(), b.get()}, "err flasher");
    ASSERT_TRUE(b->send("get inte\r\n"));
    expectEveryClientReads({a.get(), b.get()}, "err flasher");
    EXPECT_TRUE(host->process().waitForLine("S_RX(127.0.0.1):get inte"));
}

TEST_F(HostEndToEnd, ClientThatDisconnectsIsCollectedAndTheOthersGoOn) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto a = greetedClient();
    auto b = greetedClient();
    auto leaving = greetedClient();

    leaving->close();
    ChildProcess& process = host->process();
    EXPECT_TRUE(process.waitForLine("CLIENT disconnected from IP 127.0.0.1")) << process.output();
    EXPECT_TRUE(process.waitForLine("   Exiting thread 127.0.0.1")) << process.output();
    EXPECT_TRUE(process.waitForLine("   Garbage: deleting client 127.0.0.1")) << process.output();

    ASSERT_TRUE(a->send("set blight 0\r\n"));
    expectEveryClientReads({a.get(), b.get()}, "set blight 0");
}

// The server queues a client's output: one that stops reading costs the
// others nothing, until it holds back 1 MiB or takes nothing for 5 s, when it
// is dropped. Here it holds back far less, for far less time.
TEST_F(HostEndToEnd, ClientThatStopsReadingHoldsUpNoOtherClient) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto stalled = greetedClient(kStartupGreeting, true);
    auto active = greetedClient();
    auto watcher = greetedClient();

    constexpr int kBatchSize = 100;
    // How much the kernel buffers for the stalled client varies from run to
    // run; the flood goes on until the server itself holds lines for it (the
    // client's socket is full), and then a little longer.
    constexpr int kMaxBatches = 300;
    constexpr int kBatchesWhileHeld = 10;
    std::vector<std::string> echoes;
    auto slowest = Clock::duration::zero();
    long bytesForStalled = 0;
    long heldByServer = 0;
    int batchesWhileHeld = 0;
    for (int batch = 0; batch < kMaxBatches && batchesWhileHeld < kBatchesWhileHeld; ++batch) {
        std::string commands;
        std::vector<std::string> expected;
        for (int i = 0; i < kBatchSize; ++i) {
            char row[32];
            std::snprintf(row, sizeof row, "line %06d of a test", batch * kBatchSize + i);
            std::string text(row, 20);
            commands += "set text 0 0 " + text + "\r\n";
            expected.push_back("set text 0 0 " + text);
            bytesForStalled += static_cast<long>(expected.back().size() + 2);
        }
        auto began = Clock::now();
        ASSERT_TRUE(active->send(commands));
        ASSERT_EQ(active->readLines(kBatchSize), expected) << "batch " << batch;
        slowest = std::max(slowest, Clock::now() - began);
        ASSERT_EQ(watcher->readLines(kBatchSize), expected) << "batch " << batch;
        echoes.insert(echoes.end(), expected.begin(), expected.end());

        std::optional<long> kernelQueue = serverSendQueue(port, stalled->localPort());
        ASSERT_TRUE(kernelQueue) << "the stalled client's connection is gone";
        heldByServer = bytesForStalled - stalled->unreadBytes() - *kernelQueue;
        if (heldByServer > 0) ++batchesWhileHeld;
    }
    RecordProperty("held_by_server", std::to_string(heldByServer));
    RecordProperty("lines", std::to_string(echoes.size()));
    RecordProperty("slowest_batch_us",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
    ASSERT_EQ(batchesWhileHeld, kBatchesWhileHeld) << "the stalled client's socket never filled up";
    EXPECT_LT(slowest, std::chrono::milliseconds(2000) * kSlowdown)
        << "a batch of " << kBatchSize << " commands waited for the stalled client";

    // Once it reads again it gets every line, whole and in order.
    EXPECT_EQ(stalled->readLines(echoes.size(), 15s), echoes);
}

TEST_F(HostEndToEnd, SigtermEndsTheServiceWithinASecondWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto a = greetedClient();
    auto b = greetedClient();
    ASSERT_TRUE(b->send("set led x02\r\n"));
    expectEveryClientReads({a.get(), b.get()}, "set led x02");

    auto began = Clock::now();
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(1000ms * kSlowdown), 0) << host->process().output();
    EXPECT_LT(Clock::now() - began, 1000ms * kSlowdown);
    EXPECT_TRUE(a->waitForClose());
    EXPECT_TRUE(portRefuses(port));
}

// A service manager restarts a zelhost that ends with status 1; one that ran
// on without a server would never be restarted. And the module, which the
// first one serves, is not touched.
TEST_F(HostEndToEnd, SecondHostOnTheSamePortEndsWithStatusOneAndLeavesTheModuleAlone) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto a = greetedClient();
    ASSERT_TRUE(a->send("set text 0 0 First\r\n"));
    ASSERT_EQ(a->readLine(), "set text 0 0 FirstEL-COR-2x20    ");
    const std::string row = "\"FirstEL-COR-2x20    \"";
    ASSERT_TRUE(waitUntil([&] { return model->control("state").find(row) != std::string::npos; }));

    auto second = HostProcess::plainService(model->root(), {"--port", std::to_string(port)});
    ChildProcess& process = second->process();
    EXPECT_EQ(process.wait(5s), 1) << process.output();
    EXPECT_TRUE(process.waitForLine("Error 98")) << process.output();  // EADDRINUSE
    EXPECT_TRUE(process.waitForLine("Server socket NOT started: " + std::to_string(port) + " (port already used)"))
        << process.output();
    EXPECT_EQ(process.output().find("HID device"), std::string::npos) << process.output();
    EXPECT_NE(model->control("state").find(row), std::string::npos) << model->control("state");

    // The first one still serves.
    ASSERT_TRUE(a->send("set lcd x07\r\n"));
    EXPECT_EQ(a->readLine(), "set lcd x07");
}

// Every line a client sends is echoed to standard output unless the service
// turns it off; the lines are carried out either way.
TEST(HostProgram, EchoLinesOnOrOffDecidesWhetherReceivedLinesAreWritten) {
    const struct {
        std::vector<std::string> arguments;
        bool echoed;
    } cases[] = {{{}, true}, {{"--echo-lines", "on"}, true}, {{"--echo-lines=off"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "default" : c.arguments.back());
        ModelProcess model;
        ASSERT_EQ(model.failure(), "");
        auto host = HostProcess::plainService(model.root(), c.arguments);
        std::uint16_t port = host->waitForPort();
        ASSERT_NE(port, 0) << host->process().output();
        {
            LineClient client(port);
            ASSERT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);
            ASSERT_TRUE(client.send("set led x09\r\n"));
            EXPECT_EQ(client.readLine(), "set led x09");
        }
        // Logged after the line was read, so the echo, when there is one, came before.
        ASSERT_TRUE(host->process().waitForLine("CLIENT disconnected from IP 127.0.0.1")) << host->process().output();
        EXPECT_EQ(host->process().output().find("S_RX(127.0.0.1):set led x09") != std::string::npos, c.echoed)
            << host->process().output();
        ASSERT_TRUE(host->process().signal(SIGTERM));
        EXPECT_EQ(host->process().wait(), 0) << host->process().output();
    }
}

TEST(HostProgram, SimulateServesTheVirtualModuleOnItsOwn) {
    std::vector<std::string> environment = headlessEnvironment();
    environment.push_back("ZELCOR_HID_ROOT");
    HostProcess host({"--no-tray", "--simulate", "--port", "0"}, environment);
    const std::string prefix = "Virtual module ready: ZELCOR_HID_ROOT=";
    std::optional<std::string> ready = host.process().waitForLine(prefix, 15s);
    ASSERT_TRUE(ready) << host.process().output();
    std::string root = ready->substr(prefix.size());
    EXPECT_TRUE(std::filesystem::exists(root + "/control"));
    std::uint16_t port = host.waitForPort();
    ASSERT_NE(port, 0) << host.process().output();
    ASSERT_TRUE(host.waitUntilAttached(port)) << host.process().output();

    LineClient client(port);
    EXPECT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);
    ASSERT_TRUE(client.send("set led x3f\r\n"));
    EXPECT_EQ(client.readLine(), "set led x3f");

    ASSERT_TRUE(host.process().signal(SIGTERM));
    EXPECT_EQ(host.process().wait(), 0) << host.process().output();
    EXPECT_FALSE(std::filesystem::exists(root)) << "the virtual module's folder was left behind";
}

TEST(HostProgram, HelpVersionAndUsageErrors) {
    ChildProcess help(programPath("zelhost"), {"--help"}, headlessEnvironment());
    EXPECT_TRUE(help.waitForLine("Usage: zelhost [OPTION]..."));
    EXPECT_TRUE(help.waitForLine("  --simulate[=MODE]"));
    EXPECT_EQ(help.wait(), 0);

    ChildProcess version(programPath("zelhost"), {"--version"}, headlessEnvironment());
    EXPECT_EQ(version.waitForLine("zelhost "), "zelhost 1.0.0");
    EXPECT_EQ(version.wait(), 0);

    ChildProcess bad(programPath("zelhost"), {"--port", "70000"}, headlessEnvironment());
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_EQ(bad.output(), "");
}

}  // namespace
}  // namespace zel::test
