// zelhost --wait: the service loses the module when it is unplugged, looks for
// it again and serves anew once it is back.
#include <gtest/gtest.h>

#include "HostTestSupport.h"

namespace zel::test {
namespace {

// Connects to the server that zelhost announced and checks it greets with the start-up picture.
void expectFreshlyServed(HostProcess& host, std::uint16_t port) {
    ASSERT_NE(port, 0) << host.process().output();
    LineClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readLines(kStartupGreeting.size(), 10s), kStartupGreeting);
}

TEST(HostHotplug, ServesLosesTheModuleOnUnplugAndServesAgainAfterPlug) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root(), {"--wait"});
    std::uint16_t port = host->waitForPort();
    expectFreshlyServed(*host, port);

    LineClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());

    ASSERT_EQ(model.control("unplug"), "ok");
    EXPECT_TRUE(host->process().waitForLine("Module lost - looking for it again", 10s)) << host->process().output();
    EXPECT_TRUE(client.waitForClose(10s)) << "the server should go with the module";

    ASSERT_EQ(model.control("plug"), "ok");
    std::uint16_t secondPort = host->waitForPort(15s);
    expectFreshlyServed(*host, secondPort);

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
    expectFreshlyServed(*host, host->waitForPort(15s));

    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(5s), 0);
}

}  // namespace
}  // namespace zel::test
