// The bridge between a real mosquitto broker and a line server over the
// virtual module, all but the broker in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "mqtt/GrowingPause.h"
#include "mqtt/MqttConnection.h"
#include "mqtt/MqttTestSupport.h"
#include "support/Conditions.h"
#include "support/LineClient.h"
#include "support/LogCapture.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBase = "zelcor/test";

std::string padded(std::string text) {
    text.resize(20, ' ');
    return text;
}

class MqttBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(broker.failure(), "");
        ASSERT_EQ(stack.failure(), "");
        ASSERT_TRUE(watcher.ready());
    }

    // The bridge on the plain listener; waits until it has said "online".
    void startBridge(mqtt::MqttSettings settings) {
        stack.startBridge(settings);
        ASSERT_TRUE(watcher.waitFor(kBase + "/availability", "online", 10s)) << log.text();
    }
    void startBridge() { startBridge(brokerSettings(broker)); }

    // A TCP client past its greeting.
    std::unique_ptr<LineClient> tcpClient() {
        auto client = std::make_unique<LineClient>(stack.linePort());
        EXPECT_EQ(client->readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
        return client;
    }

    sim::ModuleState moduleState() { return stack.module.module->state(); }

    LogCapture log;
    TestBroker broker;
    BridgeStack stack;
    TestMqttClient watcher{broker.port(), {kBase + "/#"}, "watcher"};
};

TEST_F(MqttBridgeTest, CommandsReachTheModuleTheTcpClientsAndTheStateTopics) {
    auto tcp = tcpClient();
    startBridge();
    // The greeting's picture is the first state.
    EXPECT_TRUE(watcher.waitFor(kBase + "/row/1", "    ZEL-COR-2x20"));
    EXPECT_TRUE(watcher.waitFor(kBase + "/contrast", "22"));
    EXPECT_TRUE(watcher.waitFor(kBase + "/module", "present"));

    struct Case {
        const char* topic;
        const char* payload;
        std::optional<std::string> echo;  // what every TCP client reads
        std::function<bool(const sim::ModuleState&)> shown;
        const char* stateTopic;
        const char* state;
    };
    const Case cases[] = {
        {"row/2/set", "Kitchen 21.5 C", "set text 0 1 Kitchen 21.5 C      ",
         [](const sim::ModuleState& s) { return std::string(s.rows[1].begin(), s.rows[1].end()) == padded("Kitchen 21.5 C"); },
         "row/2", "Kitchen 21.5 C"},
        {"led/f1/set", "ON", "set led x02", [](const sim::ModuleState& s) { return s.leds == 0x02; }, "led/f1", "ON"},
        {"led/nav/set", "on", "set led x03", [](const sim::ModuleState& s) { return s.leds == 0x03; }, "led/nav", "ON"},
        {"led/f1/set", "OFF", "set led x01", [](const sim::ModuleState& s) { return s.leds == 0x01; }, "led/f1", "OFF"},
        {"backlight/set", "OFF", "set blight 0", [](const sim::ModuleState& s) { return s.backlight == 0; },
         "backlight", "OFF"},
        {"contrast/set", "40", "set contrast 40", [](const sim::ModuleState& s) { return s.contrast == 40; },
         "contrast", "40"},
        {"relay/set", "ON", "set relay -1", [](const sim::ModuleState& s) { return s.relay == 0xFFFF; }, "relay", "ON"},
        {"relay/set", "OFF", "set relay 0", [](const sim::ModuleState& s) { return s.relay == 0; }, "relay", "OFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " <- " + c.payload);
        ASSERT_TRUE(watcher.publish(kBase + "/" + c.topic, c.payload));
        EXPECT_TRUE(waitUntil([&] { return c.shown(moduleState()); }));
        if (c.echo) {
            EXPECT_EQ(tcp->readLine(), *c.echo);
        }
        EXPECT_TRUE(watcher.waitFor(kBase + "/" + c.stateTopic, c.state));
    }
    // Another client's relay commands show on the state topic as well.
    for (const auto& [line, state] : {std::pair{"set relay -1\r\n", "ON"}, std::pair{"set relay 0\r\n", "OFF"}}) {
        std::size_t seen = watcher.messagesOn(kBase + "/relay").size();
        ASSERT_TRUE(tcp->send(line));
        EXPECT_TRUE(waitUntil([&] {
            auto relay = watcher.messagesOn(kBase + "/relay");
            return relay.size() > seen && relay.back().payload == state;
        })) << line;
    }
    // A pulse: on now, off again when it has run out.
    std::size_t before = watcher.messagesOn(kBase + "/relay").size();
    ASSERT_TRUE(watcher.publish(kBase + "/relay/set", "300"));
    EXPECT_TRUE(waitUntil([&] { return moduleState().relay == 300; }));
    EXPECT_TRUE(waitUntil([&] { return watcher.messagesOn(kBase + "/relay").size() >= before + 2; }, 5s));
    auto relay = watcher.messagesOn(kBase + "/relay");
    EXPECT_EQ(relay[relay.size() - 2].payload, "ON");
    EXPECT_EQ(relay.back().payload, "OFF");
    // What a TCP client does shows on MQTT too.
    tcp->send("set text 0 0 from TCP\r\n");
    EXPECT_TRUE(watcher.waitFor(kBase + "/row/1", "from TCPCOR-2x20"));
    EXPECT_EQ(log.count(kBrokerPassword), 0);
}

TEST_F(MqttBridgeTest, CommandsOneAfterAnotherAreNotHeldUpByTheBrokersDelays) {
    startBridge();
    // mosquitto holds a small packet until its last one is acknowledged
    // (Nagle's algorithm, its default); a bridge that lets its kernel delay
    // that acknowledgement waits some 40 ms for every command.
    std::vector<Clock::duration> times;
    for (int i = 0; i < 21; ++i) {
        std::size_t before = stack.module.module->reportsReceived();
        Clock::time_point start = Clock::now();
        ASSERT_TRUE(watcher.publish(kBase + "/contrast/set", std::to_string(50 + i)));
        ASSERT_TRUE(stack.module.module->waitForReports(before + 1, 5s));
        times.push_back(Clock::now() - start);
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[times.size() / 2], 20ms);
}

TEST_F(MqttBridgeTest, KeysInfraredAndTheModuleGoingAwayArriveOnTheirTopics) {
    startBridge();
    ASSERT_TRUE(stack.module.module->sendKey(0x1a, 0x02));
    EXPECT_TRUE(watcher.waitFor(kBase + "/key", R"({"event_type":"key","codes":"1a 02"})"));
    const std::uint8_t codes[] = {0x10, 0x20, 0xff};
    ASSERT_TRUE(stack.module.module->sendIr(codes));
    EXPECT_TRUE(watcher.waitFor(kBase + "/ir", R"({"event_type":"ir","codes":"10 20 ff"})"));
    EXPECT_EQ(watcher.messagesOn(kBase + "/key").size(), 1u);

    stack.module.controller->moduleLost();
    EXPECT_TRUE(watcher.waitFor(kBase + "/module", "away"));
    // Events are not retained: a late subscriber finds the state, not the key.
    TestMqttClient late(broker.port(), {kBase + "/#"}, "late");
    ASSERT_TRUE(late.ready());
    EXPECT_TRUE(late.waitFor(kBase + "/module", "away"));
    EXPECT_TRUE(late.messagesOn(kBase + "/key").empty());
}

// What Home Assistant needs of each discovery message, by component.
void checkDiscovery(const ReceivedMessage& message, std::set<std::string>& uniqueIds) {
    SCOPED_TRACE(message.topic);
    const std::map<std::string, std::vector<std::string>> required = {
        {"text", {"command_topic", "state_topic"}},
        {"switch", {"command_topic", "state_topic"}},
        {"light", {"command_topic", "state_topic"}},
        {"number", {"command_topic", "state_topic", "min", "max"}},
        {"binary_sensor", {"state_topic", "device_class", "payload_on", "payload_off"}},
        {"event", {"state_topic", "event_types"}},
        {"button", {"command_topic", "payload_press"}},
        {"notify", {"command_topic"}},
    };
    // DISCOVERY_PREFIX/COMPONENT/NODE_ID/OBJECT_ID/config
    std::vector<std::string> levels;
    for (std::size_t start = 0, slash; start <= message.topic.size(); start = slash + 1) {
        slash = message.topic.find('/', start);
        if (slash == std::string::npos) slash = message.topic.size();
        levels.push_back(message.topic.substr(start, slash - start));
    }
    ASSERT_EQ(levels.size(), 5u);
    EXPECT_EQ(levels[0], "homeassistant");
    EXPECT_EQ(levels[2], "test");
    EXPECT_EQ(levels[4], "config");
    ASSERT_TRUE(required.contains(levels[1]));

    nlohmann::json config = nlohmann::json::parse(message.payload, nullptr, false);
    ASSERT_FALSE(config.is_discarded()) << message.payload;
    for (const std::string& field : required.at(levels[1])) EXPECT_TRUE(config.contains(field)) << field;
    EXPECT_TRUE(config["name"].is_string());
    ASSERT_TRUE(config["unique_id"].is_string());
    EXPECT_TRUE(uniqueIds.insert(config["unique_id"].get<std::string>()).second) << "unique_id used twice";
    EXPECT_EQ(config["availability_topic"], kBase + "/availability");
    EXPECT_EQ(config["qos"], 1);
    if (config.contains("state_topic")) {
        EXPECT_TRUE(config["state_topic"].get<std::string>().starts_with(kBase + "/"));
        if (config.contains("command_topic")) {
            EXPECT_EQ(config["command_topic"], config["state_topic"].get<std::string>() + "/set");
        }
    } else {
        EXPECT_TRUE(config["command_topic"].get<std::string>().starts_with(kBase + "/"));
    }
    const nlohmann::json& device = config["device"];
    ASSERT_TRUE(device["identifiers"].is_array());
    EXPECT_EQ(device["identifiers"][0], "zelcor_test");
    EXPECT_EQ(device["manufacturer"], "ORVANT INC");
    EXPECT_EQ(device["model"], "ZEL-COR-20x2");
    EXPECT_TRUE(device["sw_version"].is_string());
    if (levels[1] == "text") {
        EXPECT_EQ(config["max"], 40);
    }
    if (levels[1] == "event") {
        ASSERT_TRUE(config["event_types"].is_array());
        EXPECT_FALSE(config["event_types"].empty());
    }
    if (levels[1] == "binary_sensor") {
        EXPECT_EQ(config["device_class"], "connectivity");
    }
}

TEST_F(MqttBridgeTest, DiscoveryMessagesAreRetainedValidAndComplete) {
    TestMqttClient early(broker.port(), {"homeassistant/#"}, "early");
    ASSERT_TRUE(early.ready());
    startBridge();
    ASSERT_TRUE(early.waitForCount("homeassistant/", 17));
    // A subscriber that comes later gets them from the broker's store.
    TestMqttClient homeAssistant(broker.port(), {"homeassistant/#"}, "ha");
    ASSERT_TRUE(homeAssistant.ready());
    ASSERT_TRUE(homeAssistant.waitForCount("homeassistant/", 17));
    std::map<std::string, int> components;
    std::set<std::string> uniqueIds;
    for (const ReceivedMessage& message : homeAssistant.messages()) {
        EXPECT_TRUE(message.retained) << message.topic;
        checkDiscovery(message, uniqueIds);
        ++components[message.topic.substr(14, message.topic.find('/', 14) - 14)];
    }
    EXPECT_EQ(components, (std::map<std::string, int>{
                              {"binary_sensor", 1}, {"button", 2}, {"event", 2}, {"light", 1}, {"notify", 1},
                              {"number", 1}, {"switch", 7}, {"text", 2}}));
}

TEST_F(MqttBridgeTest, IgnoredCommandsChangeNothingAndAreLoggedOncePerTopic) {
    // A command left retained on the broker is not replayed at every connect.
    ASSERT_TRUE(watcher.publish(kBase + "/row/1/set", "stale", true));
    ASSERT_TRUE(watcher.flushed());
    auto tcp = tcpClient();
    startBridge();
    for (const char* payload : {"bright", "300", "-4"}) ASSERT_TRUE(watcher.publish(kBase + "/contrast/set", payload));
    ASSERT_TRUE(watcher.publish(kBase + "/led/f2/set", "yes"));
    ASSERT_TRUE(watcher.publish(kBase + "/backlight/set", "\x1b[2J"));
    ASSERT_TRUE(watcher.publish(kBase + "/row/2/set", "caf\xe9"));
    ASSERT_TRUE(watcher.publish(kBase + "/contrast/set", "30"));
    // The first line any TCP client sees is the one good command's echo.
    EXPECT_EQ(tcp->readLine(), "set contrast 30");
    EXPECT_TRUE(waitUntil([&] { return moduleState().contrast == 30; }));
    EXPECT_EQ(moduleRow(*stack.module.module, 0), "    ZEL-COR-2x20    ");

    EXPECT_EQ(log.count("retained command on zelcor/test/row/1/set ignored"), 1);
    EXPECT_EQ(log.count("malformed payload on zelcor/test/contrast/set ignored: \"bright\" (it takes a number from 0 to 255)"), 1);
    EXPECT_EQ(log.count("malformed payload on zelcor/test/contrast/set"), 1);
    EXPECT_EQ(log.count("malformed payload on zelcor/test/led/f2/set ignored: \"yes\" (it takes ON or OFF)"), 1);
    // The printable form: no escape sequence reaches the terminal or the journal.
    EXPECT_EQ(log.count("malformed payload on zelcor/test/backlight/set ignored: \"\\x1b[2J\""), 1);
    EXPECT_EQ(log.count("\x1b"), 0);
    EXPECT_EQ(log.count("malformed payload on zelcor/test/row/2/set ignored: \"caf\\xe9\" (it takes UTF-8 text)"), 1);
    ASSERT_TRUE(watcher.publish(kBase + "/row/1/set", "stale"));  // the same text, sent now, does act
    EXPECT_TRUE(waitUntil([&] { return moduleRow(*stack.module.module, 0) == padded("stale"); }));
}

TEST_F(MqttBridgeTest, TheBridgeCountsAgainstTheClientLimitLikeAnyClient) {
    // A server of one client, taken by a TCP client.
    stack.backend.reset();
    stack.server = std::make_unique<TcpServer>(*stack.module.interpreter, 0, "127.0.0.1", 1);
    stack.backend = std::make_unique<ServerBackend>(*stack.server, *stack.module.controller);
    auto tcp = tcpClient();
    stack.startBridge(brokerSettings(broker));
    ASSERT_TRUE(log.waitFor("MQTT bridge: the line server did not take it as a client (its client limit reached)"))
        << log.text();
    EXPECT_EQ(log.count("CLIENT refused from IP mqtt: 1 clients connected (limit 1)"), 1) << log.text();
    // Once the place is free the bridge joins, is greeted and says the picture.
    tcp.reset();
    ASSERT_TRUE(log.waitFor("MQTT bridge: joined the line server", 5s)) << log.text();
    EXPECT_TRUE(watcher.waitFor(kBase + "/row/1", "    ZEL-COR-2x20"));
    EXPECT_EQ(stack.server->clientCount(), 1);
    ASSERT_TRUE(watcher.publish(kBase + "/contrast/set", "33"));
    EXPECT_TRUE(waitUntil([&] { return moduleState().contrast == 33; }));
    // A stop leaves the line service as well.
    stack.stopBridge();
    EXPECT_TRUE(waitUntil([&] { return stack.server->clientCount() == 0; }));
    EXPECT_TRUE(log.waitFor("CLIENT disconnected from IP mqtt")) << log.text();
}

TEST_F(MqttBridgeTest, TheBrokerKeepsAnOversizedCommandFromTheBridge) {
    startBridge();
    // The bridge said the largest packet it takes when it connected; the library never holds more.
    ASSERT_TRUE(watcher.publish(kBase + "/row/1/set", std::string(mqtt::MqttConnection::kLargestIncomingPacket, 'x')));
    ASSERT_TRUE(watcher.publish(kBase + "/row/1/set", "after"));
    EXPECT_TRUE(waitUntil([&] { return moduleRow(*stack.module.module, 0) == padded("after"); }));
    EXPECT_EQ(broker.count("Dropping too large outgoing PUBLISH for zelcor-test "), 1) << broker.log();
}

TEST_F(MqttBridgeTest, RowsArrivingFasterThanTheModuleTakesThemAreCoalesced) {
    startBridge();
    TestMqttClient sender(broker.port(), {}, "sender");
    ASSERT_TRUE(sender.ready());
    constexpr int kMessages = 10000;
    std::size_t reportsBefore = 0;
    {
        // Another client's command holds every line's turn meanwhile.
        std::lock_guard<Lock> busy(stack.module.controller->operationLock());
        reportsBefore = stack.module.module->reportsReceived();
        for (int i = 0; i < kMessages; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "row %05d", i);
            ASSERT_TRUE(sender.publish(kBase + "/row/1/set", text));
        }
        ASSERT_TRUE(sender.flushed(60s));
        // The bridge has acknowledged every one: all are in its hands.
        ASSERT_TRUE(broker.waitForLog("Received PUBACK from zelcor-test ", kMessages, 60s));
    }
    EXPECT_TRUE(waitUntil([&] { return moduleRow(*stack.module.module, 0) == padded("row 09999"); }));
    EXPECT_TRUE(watcher.waitFor(kBase + "/row/1", "row 09999"));
    // The first row was on its way before the turn was taken; of the others only the newest followed.
    EXPECT_EQ(stack.module.module->reportsReceived() - reportsBefore, 2u);
}

TEST_F(MqttBridgeTest, ABrokerRestartIsShortAndUnnoticedByTcpClients) {
    auto tcp = tcpClient();
    startBridge();
    // Only the loss of a connection that had lasted is followed by quick attempts.
    std::this_thread::sleep_for(mqtt::ReconnectPause::kLasting);
    broker.stop();
    ASSERT_TRUE(log.waitFor("MQTT bridge: lost the connection to mqtt://127.0.0.1:", 5s)) << log.text();
    // Meanwhile the line server serves on, and the change waits for the broker.
    tcp->send("set contrast 31\r\n");
    EXPECT_EQ(tcp->readLine(), "set contrast 31");
    EXPECT_TRUE(waitUntil([&] { return moduleState().contrast == 31; }));
    // A restart slower than a second: the first attempts find nobody.
    std::this_thread::sleep_for(1500ms);

    ASSERT_TRUE(broker.start()) << broker.failure();
    Clock::time_point restarted = Clock::now();
    // Whoever sees "online" may command at once: the subscriptions are back before it.
    TestMqttClient fresh(broker.port(), {kBase + "/#", "homeassistant/#"}, "fresh");
    ASSERT_TRUE(log.waitFor("MQTT bridge: the connection to mqtt://127.0.0.1:", 5s)) << log.text();
    EXPECT_LT(Clock::now() - restarted, 1s);
    ASSERT_TRUE(fresh.ready());
    ASSERT_TRUE(fresh.waitFor(kBase + "/availability", "online", 5s)) << log.text();
    ASSERT_TRUE(fresh.publish(kBase + "/contrast/set", "32"));
    EXPECT_EQ(tcp->readLine(), "set contrast 32");
    EXPECT_EQ(log.count("lost the connection"), 1);
    EXPECT_EQ(log.count("is back"), 1);
    EXPECT_EQ(log.count("cannot connect"), 0);  // a loss is said once, not at every attempt

    // The broker kept nothing (no persistence): the bridge has said it all again.
    EXPECT_TRUE(fresh.waitFor(kBase + "/contrast", "32"));
    EXPECT_TRUE(fresh.waitForCount("homeassistant/", 17));
}

TEST_F(MqttBridgeTest, TwoBridgesWithOneIdBackOffAndSaySoOnce) {
    startBridge();
    // Two machines with the same name: the broker ends the older connection at each newer one.
    mqtt::MqttBridge twin(*stack.backend, brokerSettings(broker));
    std::this_thread::sleep_for(10s);
    // Attempts in growing pauses: 1 + 1 + 2 + 2 + 4 s; at a second's pause it would be some 20.
    int takeovers = broker.count("already connected, closing old connection");
    EXPECT_GE(takeovers, 3);
    EXPECT_LE(takeovers, 7) << broker.log();
    // mosquitto closes the older connection without a word; the pattern tells, once per bridge.
    const std::string suspicion = "keeps breaking soon after it is made: another client may use this bridge's "
                                  "client id zelcor-test (another zelhost with --mqtt-id test, or two machines of "
                                  "the same name?)";
    EXPECT_GE(log.count(suspicion), 1) << log.text();
    EXPECT_LE(log.count(suspicion), 2) << log.text();
    EXPECT_LE(log.count("lost the connection"), 2) << log.text();
    EXPECT_LE(log.count("is back"), 2) << log.text();
}

TEST_F(MqttBridgeTest, AWrongPasswordIsOneClearLineAndTcpServesOn) {
    auto tcp = tcpClient();
    mqtt::MqttSettings settings = brokerSettings(broker);
    settings.password = "not-the-Pa55word";
    stack.startBridge(settings);
    // Refused at 0 s, 1 s and 3 s: the growing pauses.
    ASSERT_TRUE(broker.waitForLog("not authorised", 3, 10s)) << broker.log();
    EXPECT_EQ(log.count("MQTT bridge: mqtt://127.0.0.1:" + std::to_string(broker.port()) +
                        " refused the connection: Not authorized - check mqtt-user and mqtt-password; trying again "
                        "in growing pauses up to 60 s"),
              1)
        << log.text();
    EXPECT_EQ(log.count("MQTT bridge:"), 1);
    EXPECT_EQ(log.count("not-the-Pa55word"), 0);
    tcp->send("set blight 0\r\n");
    EXPECT_EQ(tcp->readLine(), "set blight 0");
    EXPECT_FALSE(watcher.latest(kBase + "/availability"));
}

TEST_F(MqttBridgeTest, ABrokerBackWithOtherCredentialsSaysWhyOnce) {
    startBridge();
    broker.stop();
    ASSERT_TRUE(broker.changePassword("rotated-Pa55"));
    ASSERT_TRUE(broker.start()) << broker.failure();
    // Refused at the attempts 1 s and 3 s after the loss (or 3 s and 7 s, had the broker been slow to start).
    ASSERT_TRUE(broker.waitForLog("not authorised", 2, 15s)) << broker.log();
    EXPECT_EQ(log.count("lost the connection"), 1);
    EXPECT_EQ(log.count("refused the connection: Not authorized - check mqtt-user and mqtt-password"), 1) << log.text();
    EXPECT_EQ(log.count("is back"), 0);
}

TEST_F(MqttBridgeTest, TlsIsVerifiedAgainstTheGivenAuthority) {
    mqtt::MqttSettings settings = brokerSettings(broker);
    settings.tls = true;
    settings.host = "localhost";
    settings.port = broker.tlsPort();
    // The test's own authority is not among the system's: refused, and said once.
    stack.startBridge(settings);
    ASSERT_TRUE(log.waitFor("MQTT bridge: cannot connect to mqtts://localhost:", 5s)) << log.text();
    EXPECT_FALSE(watcher.latest(kBase + "/availability"));
    stack.stopBridge();

    settings.caFile = broker.caFile();
    startBridge(settings);
    EXPECT_EQ(log.count("connected to mqtts://localhost:" + std::to_string(broker.tlsPort()) + " as zelcor/test"), 1);
    ASSERT_TRUE(watcher.publish(kBase + "/row/1/set", "over TLS"));
    EXPECT_TRUE(waitUntil([&] { return moduleRow(*stack.module.module, 0) == padded("over TLS"); }));
}

TEST_F(MqttBridgeTest, ACleanStopSaysOfflineAndForgettingEmptiesTheBroker) {
    startBridge();
    Clock::time_point stopping = Clock::now();
    stack.stopBridge();
    EXPECT_LT(Clock::now() - stopping, 5s);
    EXPECT_TRUE(watcher.waitFor(kBase + "/availability", "offline"));

    ASSERT_TRUE(mqtt::forgetMqttDevice(brokerSettings(broker)));
    EXPECT_EQ(log.count("MQTT: zelcor/test is forgotten"), 1);
    // Retained messages arrive before those of a later filter of the same
    // subscription, so the marker's arrival means nothing else is coming.
    ASSERT_TRUE(watcher.publish("marker", "m", true));
    ASSERT_TRUE(watcher.flushed());
    TestMqttClient after(broker.port(), {"homeassistant/#", kBase + "/#", "marker"}, "after");
    ASSERT_TRUE(after.ready());
    ASSERT_TRUE(after.waitFor("marker", "m"));
    EXPECT_EQ(after.messages().size(), 1u);
}

}  // namespace
}  // namespace zel::test
