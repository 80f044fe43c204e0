// zelhost and a module that goes away and comes back: the server and its
// clients stay, and the module gets the clients' picture again.
#include <gtest/gtest.h>

#include <cstdlib>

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

    // The module shows the picture, user character included; a newcomer's greeting has it too.
    std::string state = model.control("state");
    EXPECT_NE(state.find("\"rows\":[\"HelloEL-COR-2x20    \",\"Awayrvant.example   \"]"), std::string::npos) << state;
    EXPECT_NE(state.find("\"leds\":21,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"contrast\":30,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"lcd_control\":4,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"fonts\":[[0,0,0,0,0,0,0,0],[31,17,17,17,17,17,17,31]"), std::string::npos) << state;
    LineClient newcomer(port);
    EXPECT_EQ(newcomer.readLines(7),
              (std::vector<std::string>{"set led x15", "set lcd x04", "set blight 1", "set contrast 30",
                                        "set text 0 0 HelloEL-COR-2x20    ", "set text 0 1 Awayrvant.example   ",
                                        "set font 1 x1f x11 x11 x11 x11 x11 x11 x1f"}));
    EXPECT_EQ(newcomer.readLine(300ms), std::nullopt) << "the greeting names a character the module no longer shows";

    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(5s), 0);
}

TEST(HostHotplug, WaitsForAModuleThatIsNotThereYet) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    ASSERT_EQ(model.control("unplug"), "ok");
    auto host = HostProcess::plainService(model.root(), {"--wait"});
    EXPECT_TRUE(host->process().waitForLine("No device found - ", 10s)) << host->process().output();

    ASSERT_EQ(model.control("plug"), "ok");
    std::uint16_t port = host->waitForPort(15s);
    ASSERT_NE(port, 0);
    LineClient client(port);
    EXPECT_EQ(client.readLines(kStartupGreeting.size(), 10s), kStartupGreeting);

    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(5s), 0);
}

// The absence is told once however long it lasts (ZEL_LONG_TESTS=1: the full minute).
TEST(HostHotplug, AModuleAwayForLongIsReportedMissingOnce) {
    const char* longTests = std::getenv("ZEL_LONG_TESTS");
    const auto away = longTests != nullptr && std::string(longTests) == "1" ? 60s : 4s;
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root());
    ASSERT_NE(host->waitForPort(), 0);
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
