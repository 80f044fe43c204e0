// What Home Assistant finds on a real mosquitto broker: states that stay
// known across its restarts, the commands its buttons and notify entity
// send, and key triggers that come and go with the device.
#include <gtest/gtest.h>

#include "mqtt/MqttTestSupport.h"
#include "support/Conditions.h"
#include "support/LogCapture.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

// The base topic ends in the device's id, which the trigger topic below carries as well.
const std::string kBase = "zelcor/test";
// The two codes in the topic are those the key test sends, 0x1a and 0x02, as two hex digits each.
const std::string kTrigger = "homeassistant/device_automation/test/key_1a_02/config";

// The module reports full rows of twenty cells, so an expected text needs its trailing blanks.
std::string padded(std::string text) {
    text.resize(20, ' ');
    return text;
}

class HomeAssistantBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(broker.failure(), "");
        ASSERT_EQ(stack.failure(), "");
        ASSERT_TRUE(watcher.ready());
    }

    void startBridge() {
        stack.startBridge(brokerSettings(broker));
        ASSERT_TRUE(watcher.waitFor(kBase + "/availability", "online", 10s)) << log.text();
    }

    // What a client that subscribes now (Home Assistant after a restart) finds retained on `topic`.
    std::optional<std::string> retainedNow(const std::string& topic) {
        // A missing retained message cannot be waited for, so a marker bounds the wait. The new
        // client subscribes to the topic before the marker, and the marker is published only once
        // it is ready. When the marker arrives, a retained message would have come already, and an
        // empty result means that there is none.
        TestMqttClient late(broker.port(), {topic, "marker"}, "late");
        EXPECT_TRUE(late.ready());
        EXPECT_TRUE(watcher.publish("marker", "m"));
        EXPECT_TRUE(late.waitFor("marker", "m"));
        return late.latest(topic);
    }

    LogCapture log;
    // The broker must stay declared before the watcher, whose initializer asks for its port.
    TestBroker broker;
    BridgeStack stack;
    TestMqttClient watcher{broker.port(), {kBase + "/#", "homeassistant/device_automation/#"}, "watcher"};
};

TEST_F(HomeAssistantBrokerTest, AStaleRelayStateIsReplacedAtStartAndABlankRowStaysKnown) {
    ASSERT_TRUE(watcher.publish(kBase + "/relay", "ON", true));  // left by an earlier run
    // The old state has to be at the broker before the bridge starts, or it could arrive later and
    // overwrite the bridge's own.
    ASSERT_TRUE(watcher.flushed());
    startBridge();
    EXPECT_TRUE(watcher.waitFor(kBase + "/relay", "None"));
    EXPECT_EQ(retainedNow(kBase + "/relay"), "None");

    ASSERT_TRUE(watcher.publish(kBase + "/row/2/set", ""));  // what a cleared text entity sends
    // Rows count from 1 in topics and from 0 in the module, so row/2 is index 1.
    EXPECT_TRUE(waitUntil([&] { return moduleRow(*stack.module.module, 1) == padded(""); }));
    // A blank row is published as one space, because an empty retained message would delete the
    // topic's state.
    EXPECT_TRUE(watcher.waitFor(kBase + "/row/2", " "));
    EXPECT_EQ(retainedNow(kBase + "/row/2"), " ");
}

TEST_F(HomeAssistantBrokerTest, TheClearButtonAndTheNotifyEntityWriteTheDisplay) {
    startBridge();
    ASSERT_TRUE(watcher.publish(kBase + "/notify/set", "Washer done\nEmpty it"));
    EXPECT_TRUE(waitUntil([&] { return moduleRow(*stack.module.module, 1) == padded("Empty it"); }));
    EXPECT_EQ(moduleRow(*stack.module.module, 0), padded("Washer done"));
    EXPECT_TRUE(watcher.waitFor(kBase + "/row/1", "Washer done"));

    ASSERT_TRUE(watcher.publish(kBase + "/clear/set", "PRESS"));
    EXPECT_TRUE(waitUntil([&] { return moduleRow(*stack.module.module, 0) == padded(""); }));
    EXPECT_EQ(moduleRow(*stack.module.module, 1), padded(""));
    EXPECT_EQ(retainedNow(kBase + "/row/1"), " ");
    EXPECT_FALSE(retainedNow(kBase + "/clear")) << "a command topic gets no state";
}

TEST_F(HomeAssistantBrokerTest, AKeyAnnouncesItsTriggerOnceAndForgettingRemovesIt) {
    startBridge();
    for (int press = 0; press < 3; ++press) ASSERT_TRUE(stack.module.module->sendKey(0x1a, 0x02));
    // All three presses must have come through before the triggers are counted; otherwise a second
    // announcement could still be on its way.
    EXPECT_TRUE(watcher.waitForCount(kBase + "/key", 3));
    ASSERT_TRUE(watcher.waitForCount(kTrigger, 1));
    EXPECT_EQ(watcher.messagesOn(kTrigger).size(), 1u);
    EXPECT_TRUE(retainedNow(kTrigger));

    stack.stopBridge();
    ASSERT_TRUE(mqtt::forgetMqttDevice(brokerSettings(broker)));
    EXPECT_FALSE(retainedNow(kTrigger));
}

}  // namespace
}  // namespace zel::test
