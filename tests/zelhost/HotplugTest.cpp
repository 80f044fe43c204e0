// zelhost and a module that goes away and comes back: the server and its
// clients stay, and the module gets the clients' picture again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "HostTestSupport.h"
#include "support/Conditions.h"

namespace zel::test {
namespace {

std::unique_ptr<LineClient> greeted(std::uint16_t port, std::size_t lines = kStartupGreeting.size()) {
    auto client = std::make_unique<LineClient>(port);
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(client->readLines(lines, 10s).size(), lines);
    return client;
}

void expectLineForAll(std::vector<LineClient*> clients, const std::string& line,
                      std::chrono::milliseconds limit = 5s) {
    for (LineClient* client : clients) EXPECT_EQ(client->readLine(limit), line);
}

TEST(HostHotplug, UnplugAndPlugKeepTheClientsAndTheModuleGetsTheirPictureBack) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root());  // no --wait: it looks again all the same
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    ASSERT_TRUE(host->waitUntilAttached(port));
    auto first = greeted(port);
    auto second = greeted(port);
    std::vector<LineClient*> both = {first.get(), second.get()};

    ASSERT_TRUE(first->send("set led x15\r\nset contrast 30\r\nset text 0 0 Hello\r\n"
                            "set font 9 x0e x0e x0e x0e x0e x0e x0e x0e\r\n"
                            "set font 1 x1f x11 x11 x11 x11 x11 x11 x1f\r\n"));
    expectLineForAll(both, "set led x15");
    expectLineForAll(both, "set contrast 30");
    expectLineForAll(both, "set text 0 0 HelloEL-COR-2x20    ");
    // 9 and 1 share the module's character RAM: 1, set last, is what it shows.
    expectLineForAll(both, "set font 9 x0e x0e x0e x0e x0e x0e x0e x0e");
    expectLineForAll(both, "set font 1 x1f x11 x11 x11 x11 x11 x11 x1f");

    ASSERT_EQ(model.control("unplug"), "ok");
    expectLineForAll(both, "notify module away");
    EXPECT_TRUE(host->process().waitForLine("Module lost - looking for it again", 5s));

    // Away: set commands change the picture, get commands answer at once.
    ASSERT_TRUE(second->send("set text 0 1 Away\r\n"));
    expectLineForAll(both, "set text 0 1 Awayrvant.example   ");
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(second->send("get inte\r\n"));
    EXPECT_EQ(second->readLine(1000ms * kSlowdown), "err module away");  // to the asker alone
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms * kSlowdown);

    ASSERT_EQ(model.control("plug"), "ok");
    auto plugged = std::chrono::steady_clock::now();
    expectLineForAll(both, "notify module back", 3s * kSlowdown);
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, 1500ms * kSlowdown);

    // The module shows the picture, user character included (the reports are on
    // their way when the clients hear of the return; the module takes them in its
    // own time); a newcomer's greeting has it too.
    const std::vector<std::string> shown = {"\"rows\":[\"HelloEL-COR-2x20    \",\"Awayrvant.example   \"]",
                                            "\"leds\":21,", "\"contrast\":30,", "\"lcd_control\":4,",
                                            "\"fonts\":[[0,0,0,0,0,0,0,0],[31,17,17,17,17,17,17,31]"};
    std::string state;
    EXPECT_TRUE(waitUntil([&] {
        state = model.control("state");
        return std::all_of(shown.begin(), shown.end(),
                           [&](const std::string& piece) { return state.find(piece) != std::string::npos; });
    }))
        << state;
    LineClient newcomer(port);
    EXPECT_EQ(newcomer.readLines(8),
              (std::vector<std::string>{"set led x15", "set lcd x04", "set blight 1", "set contrast 30",
                                        "set text 0 0 HelloEL-COR-2x20    ", "set text 0 1 Awayrvant.example   ",
                                        "set font 1 x1f x11 x11 x11 x11 x11 x11 x1f", "notify mode keyboard"}));
    EXPECT_EQ(newcomer.readLine(300ms), std::nullopt) << "the greeting names a character the module no longer shows";

    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(5s), 0);
}

// Without a module zelhost serves at once, greets with the start-up screen it
// is going to write and takes the module when it comes, as after an unplug.
// --wait, once needed for that, changes nothing.
TEST(HostHotplug, WithoutAModuleItServesAtOnceAndTheFirstModuleGetsThePicture) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--wait"}}) {
        SCOPED_TRACE(arguments.empty() ? "without --wait" : "with --wait");
        ModelProcess model;
        ASSERT_EQ(model.failure(), "");
        ASSERT_EQ(model.control("unplug"), "ok");
        auto began = std::chrono::steady_clock::now();
        auto host = HostProcess::plainService(model.root(), arguments);
        std::uint16_t port = host->waitForPort(1000ms * kSlowdown);
        ASSERT_NE(port, 0) << host->process().output();
        LineClient client(port);
        EXPECT_EQ(client.readLines(kStartupGreeting.size(), 1000ms * kSlowdown), kStartupGreeting);
        EXPECT_EQ(client.readLine(), "notify module away");
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms * kSlowdown);
        EXPECT_TRUE(host->process().waitForLine("No device found - set the -manuf, -product, -vendor, -pid propperly:"))
            << host->process().output();
        EXPECT_EQ(host->process().waitForLine("", 1s),
                  "zelhost serves meanwhile and takes the module when it is plugged in "
                  "(--device PATH picks one of several)");

        // A change made meanwhile is kept: the module gets the clients' picture.
        ASSERT_TRUE(client.send("set led x15\r\n"));
        EXPECT_EQ(client.readLine(), "set led x15");
        std::this_thread::sleep_for(3s);  // the span under test: the module comes 3 s later
        ASSERT_EQ(model.control("plug"), "ok");
        EXPECT_EQ(client.readLine(3s * kSlowdown), "notify module back") << host->process().output();
        // The reports are on their way to the module; it takes them in its own time.
        const std::string rows = "\"rows\":[\"    ZEL-COR-2x20    \",\"   orvant.example   \"]";
        const std::string settings = "\"leds\":21,\"lcd_control\":4,\"backlight\":1,\"contrast\":22,";
        std::string state;
        EXPECT_TRUE(waitUntil([&] {
            state = model.control("state");
            return state.find(rows) != std::string::npos && state.find(settings) != std::string::npos;
        }))
            << state;

        auto signalled = std::chrono::steady_clock::now();
        ASSERT_TRUE(host->process().signal(SIGTERM));
        EXPECT_EQ(host->process().wait(1000ms * kSlowdown), 0) << host->process().output();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1000ms * kSlowdown);
    }
}

// The absence is told once however long it lasts (ZEL_LONG_TESTS=1: the full minute).
TEST(HostHotplug, AModuleAwayForLongIsReportedMissingOnce) {
    const char* longTests = std::getenv("ZEL_LONG_TESTS");
    const auto away = longTests != nullptr && std::string(longTests) == "1" ? 60s : 4s;
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root());
    ASSERT_NE(host->waitForPort(), 0);
    // zelhost listens before it opens the module: unplugged in the middle of
    // its open sequence, the module would first be retried, not missed.
    ASSERT_TRUE(waitUntil([&] { return model.control("state").find("ZEL-COR-2x20") != std::string::npos; }))
        << host->process().output();
    ASSERT_EQ(model.control("unplug"), "ok");
    ASSERT_TRUE(host->process().waitForLine("No device found - ", 5s)) << host->process().output();
    std::this_thread::sleep_for(away);  // the span under test, not a wait for an event

    std::string output = host->process().output();
    std::size_t count = 0;
    for (std::size_t at = output.find("No device found"); at != std::string::npos;
         at = output.find("No device found", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << output;
    EXPECT_EQ(output.find("SetupDiGetClassDevs failed"), std::string::npos) << output;
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(5s), 0);
}

}  // namespace
}  // namespace zel::test
