// The bridge in a process of its own (mqtt_bridge_rig): killed, its broker
// connection dies uncleanly; flooded, it keeps the newest row and its memory.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "mqtt/MqttTestSupport.h"
#include "support/Conditions.h"
#include "zelsim/ControlClient.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

const std::string kBase = "zelcor/rig";

class BridgeProcess {
public:
    explicit BridgeProcess(const TestBroker& broker)
        : process_(programPath("mqtt_bridge_rig"), {std::to_string(broker.port()), "rig"}) {
        const std::string ready = "rig ready: line port ";
        auto line = process_.waitForLine(ready);
        if (!line) return;
        std::string control = line->substr(line->find("module control ") + 15);
        control_ = std::make_unique<sim::ControlClient>(control);
    }

    bool ready() const { return control_ && control_->connected(); }
    ChildProcess& process() { return process_; }

    // The row the module shows, from its control socket.
    std::string moduleRow(int row) {
        std::optional<std::string> reply = control_->request("state");
        if (!reply || !reply->starts_with("ok ")) return "?";
        nlohmann::json state = nlohmann::json::parse(reply->substr(3), nullptr, false);
        if (state.is_discarded()) return "?";
        return state["rows"][row].get<std::string>();
    }

private:
    ChildProcess process_;
    std::unique_ptr<sim::ControlClient> control_;
};

TEST(MqttBridgeProcessTest, TheLastWillSaysOfflineWhenTheBridgeDies) {
    TestBroker broker;
    ASSERT_EQ(broker.failure(), "");
    TestMqttClient watcher(broker.port(), {kBase + "/availability"}, "watcher");
    ASSERT_TRUE(watcher.ready());
    BridgeProcess bridge(broker);
    ASSERT_TRUE(bridge.ready()) << bridge.process().output();
    ASSERT_TRUE(watcher.waitFor(kBase + "/availability", "online", 10s)) << bridge.process().output();

    bridge.process().signal(SIGKILL);
    bridge.process().wait();
    EXPECT_TRUE(watcher.waitFor(kBase + "/availability", "offline", 10s)) << broker.log();
    // Retained: whoever looks later sees it too.
    TestMqttClient later(broker.port(), {kBase + "/availability"}, "later");
    ASSERT_TRUE(later.ready());
    EXPECT_TRUE(later.waitFor(kBase + "/availability", "offline"));
}

TEST(MqttBridgeProcessTest, AFloodOfRowsEndsWithTheLastOneAndMemoryStaysBounded) {
    TestBroker broker;
    ASSERT_EQ(broker.failure(), "");
    BridgeProcess bridge(broker);
    ASSERT_TRUE(bridge.ready()) << bridge.process().output();
    TestMqttClient sender(broker.port(), {kBase + "/row/1"}, "sender");
    ASSERT_TRUE(sender.ready());
    ASSERT_TRUE(sender.waitFor(kBase + "/row/1", "    ZEL-COR-2x20", 10s));
    long before = residentKib(bridge.process().pid());
    ASSERT_GT(before, 0);

    // 10,000 messages of 1 KiB: 10 MiB, were they kept.
    constexpr int kMessages = 10000;
    const std::string filler(1024, 'x');
    for (int i = 0; i < kMessages; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "row %05d ", i);
        ASSERT_TRUE(sender.publish(kBase + "/row/1/set", text + filler));
    }
    ASSERT_TRUE(sender.flushed(60s));
    const std::string last = "row 09999 xxxxxxxxxx";
    EXPECT_TRUE(waitUntil([&] { return bridge.moduleRow(0) == last; }, 30s))
        << bridge.moduleRow(0) << (broker.count("being dropped") > 0 ? " (the broker dropped messages)" : "");
    EXPECT_TRUE(sender.waitFor(kBase + "/row/1", last, 10s));
    long after = residentKib(bridge.process().pid());
    if (kResidentSizeMeaningful) {
        EXPECT_LT(after - before, 3 * 1024) << before << " KiB before, " << after << " after";
    }
}

}  // namespace
}  // namespace zel::test
