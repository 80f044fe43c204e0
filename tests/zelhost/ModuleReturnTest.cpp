// zelhost next to zelburn, a silent module and several modules, as processes.
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "support/Conditions.h"

namespace zel::test {
namespace {

// Runs zelhost, and zelburn or a second module where a test needs them, as real processes against
// modelled modules, and judges them from outside. What clients are told is read over the line
// protocol, and what reached a module is read from the model's control replies. The processes meet
// through one HID root, passed in the environment, so both programs see the same modelled nodes.
// Each test reads a client's greeting before sending anything, because later reads expect the next
// line to be the reply.
std::vector<std::string> withRoot(const ModelProcess& model) {
    std::vector<std::string> environment = headlessEnvironment();
    environment.push_back("ZELCOR_HID_ROOT=" + model.root());
    return environment;
}

// zelburn's command line, run to its end; its exit status.
int runZelburn(const ModelProcess& model, std::vector<std::string> arguments) {
    ChildProcess burn(programPath("zelburn"), std::move(arguments), withRoot(model));
    // A run that outlasts 30 seconds yields -1, so a caller comparing with 0 fails instead of
    // hanging.
    return burn.wait(30s).value_or(-1);
}

TEST(HostModuleReturn, ZelburnSwitchingThereAndBackLeavesThePictureOfZelhostsClients) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    ASSERT_TRUE(host->waitUntilAttached(port));
    LineClient client(port);
    ASSERT_EQ(client.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
    ASSERT_TRUE(client.send("set text 0 0 Kept\r\nset led x03\r\n"));
    // The reply carries the whole 20-column row: "Kept" replaces the first four columns and the
    // other 16 stay as they were.
    ASSERT_EQ(client.readLines(2), (std::vector<std::string>{"set text 0 0 KeptZEL-COR-2x20    ", "set led x03"}));

    // zelburn's info writes nothing that shows.
    ASSERT_EQ(runZelburn(model, {"info"}), 0);
    EXPECT_NE(model.control("state").find("\"rows\":[\"KeptZEL-COR-2x20    \""), std::string::npos);

    ASSERT_EQ(runZelburn(model, {"-tout", "300", "switch"}), 0);
    EXPECT_EQ(client.readLine(10s), "notify module away");
    EXPECT_EQ(client.readLine(10s), "notify mode flasher");
    EXPECT_EQ(client.readLine(10s), "notify module back");
    ASSERT_EQ(model.control("wait-present flasher 1000"), "ok");
    // A command refused in flasher mode must leave no trace: the LED mask asked for here is 7, yet
    // the check after the return expects 3.
    ASSERT_TRUE(client.send("set led x07\r\n"));
    EXPECT_EQ(client.readLine(), "err flasher");

    ASSERT_EQ(runZelburn(model, {"-tout", "300", "switch"}), 0);
    EXPECT_EQ(client.readLine(10s), "notify module away");
    EXPECT_EQ(client.readLine(10s), "notify mode keyboard");
    EXPECT_EQ(client.readLine(10s), "notify module back");
    std::string state;
    // Polled, since the notice alone does not prove that the picture has reached the module. The
    // last state is kept outside the lambda so that a failure can print it.
    EXPECT_TRUE(waitUntil(
        [&] {
            state = model.control("state");
            return state.find("\"rows\":[\"KeptZEL-COR-2x20    \"") != std::string::npos &&
                   state.find("\"leds\":3,") != std::string::npos;
        },
        2000ms * kSlowdown))
        << state;
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(5s), 0);
}

TEST(HostModuleReturn, ANewClientIsGreetedAtOnceWhileAGetWaitsOnASilentModule) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0);
    LineClient asking(port);
    ASSERT_EQ(asking.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
    ASSERT_EQ(model.control("mute on"), "ok");
    std::string before = model.control("received");
    ASSERT_TRUE(asking.send("get inte\r\n"));
    // Once the model has received something new, the request is under way and its answer is being
    // withheld. Connecting earlier could miss the very wait under test.
    ASSERT_TRUE(waitUntil([&] { return model.control("received") != before; }));

    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        LineClient newcomer(port);
        // The read may take a second, well beyond the bound checked next, so a late greeting shows
        // up as slow and not as missing.
        EXPECT_EQ(newcomer.readLines(kStartupGreeting.size(), 1s), kStartupGreeting);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms * kSlowdown);
    }
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(10s), 0);
}

TEST(HostModuleReturn, DevicePicksOneOfTwoModules) {
    ModelProcess first;
    ASSERT_EQ(first.failure(), "");
    // Built on the first model, so both modules appear under the first one's root, this one as
    // hidraw1.
    ModelProcess second(first, 1);
    ASSERT_EQ(second.failure(), "");

    auto undecided = HostProcess::plainService(first.root());
    EXPECT_TRUE(undecided->process().waitForLine("Too many devices - ", 10s));
    EXPECT_TRUE(undecided->process().waitForLine("Pick one with --device", 5s)) << undecided->process().output();
    // Faced with two modules and no choice, zelhost keeps running until it is told to stop, and
    // still exits with 0.
    ASSERT_TRUE(undecided->process().signal(SIGTERM));
    EXPECT_EQ(undecided->process().wait(10s), 0);

    auto host = HostProcess::plainService(first.root(), {"--device", "/dev/hidraw1"});
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    ASSERT_TRUE(host->waitUntilAttached(port));
    LineClient client(port);
    ASSERT_EQ(client.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
    ASSERT_TRUE(client.send("set text 0 0 Second\r\n"));
    ASSERT_TRUE(client.readLine().has_value());
    EXPECT_TRUE(waitUntil([&] { return second.control("state").find("\"Second") != std::string::npos; }));
    // Checked only after the text has shown up on the second module; before that, its absence here
    // would prove nothing.
    EXPECT_EQ(first.control("state").find("\"Second"), std::string::npos);
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(5s), 0);
}

}  // namespace
}  // namespace zel::test
