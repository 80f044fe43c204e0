// Every discovery message and every state the bridge publishes, held against
// Home Assistant's rules for MQTT discovery, written down here as data: the
// keys each platform requires and knows (it drops unknown keys silently, so a
// misspelt one would only show as a missing feature), the values it allows,
// the length of text states against the entity's maximum, the event types.
// A change that Home Assistant would refuse or ignore fails here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "mqtt/Discovery.h"
#include "mqtt/KeyTriggers.h"
#include "mqtt/LineTranslator.h"
#include "mqtt/RowText.h"
#include "report/TextEscapes.h"

namespace zel::mqtt {
namespace {

using Json = nlohmann::json;
using Names = std::set<std::string>;

// The rules for one platform. An empty set of device classes means that the platform takes none,
// so a device_class in its config fails.
struct PlatformRule {
    Names required;
    Names known;  // beyond kCommonKeys
    Names deviceClasses;
};

// Keys accepted on each platform, so that the table below lists only what is special to one.
const Names kCommonKeys = {"name",   "unique_id",       "availability_topic", "qos",
                           "device", "origin",          "entity_category",    "object_id"};
const Names kDeviceKeys = {"identifiers", "connections", "name",          "manufacturer", "model",
                           "sw_version",  "hw_version",  "suggested_area", "configuration_url", "via_device"};
const Names kEntityCategories = {"config", "diagnostic"};

// Each entry gives the required keys, the known keys and the device classes, in that order. A
// required key must appear among the known ones too, since the two sets are checked independently.
// A platform that discovery starts to use needs an entry here first.
const std::map<std::string, PlatformRule> kPlatforms = {
    {"text",
     {{"command_topic"},
      {"state_topic", "command_topic", "min", "max", "mode", "pattern", "value_template", "retain"},
      {}}},
    {"light", {{"command_topic"}, {"state_topic", "command_topic", "payload_on", "payload_off", "retain"}, {}}},
    {"number", {{"command_topic"}, {"state_topic", "command_topic", "min", "max", "step", "mode", "retain"}, {}}},
    {"switch",
     {{"command_topic"}, {"state_topic", "command_topic", "payload_on", "payload_off", "retain", "device_class"},
      {"outlet", "switch"}}},
    {"binary_sensor",
     {{"state_topic"}, {"state_topic", "payload_on", "payload_off", "device_class"},
      {"battery", "battery_charging", "carbon_monoxide", "cold", "connectivity", "door", "garage_door", "gas", "heat",
       "light", "lock", "moisture", "motion", "moving", "occupancy", "opening", "plug", "power", "presence", "problem",
       "running", "safety", "smoke", "sound", "tamper", "update", "vibration", "window"}}},
    {"event",
     {{"state_topic", "event_types"},
      {"state_topic", "event_types", "device_class"},
      {"button", "doorbell", "motion"}}},
    {"button",
     {{"command_topic"},
      {"command_topic", "payload_press", "retain", "device_class"},
      {"identify", "restart", "update"}}},
    {"notify", {{"command_topic"}, {"command_topic", "retain"}, {}}},
};

// The complete list for a trigger: kCommonKeys is not added, so an entity key such as unique_id or
// availability_topic fails in a trigger's config.
const Names kTriggerKeys = {"automation_type", "topic", "type", "subtype", "payload", "value_template", "qos",
                            "device", "origin"};

// The test for emptiness is needed because a search through an empty string finds no forbidden
// character either.
bool isTopicLevel(const std::string& text) {
    const char* allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// PREFIX/COMPONENT/NODE/OBJECT/config, as Home Assistant's discovery subscribes to it.
std::string componentOf(const std::string& topic, const MqttSettings& settings) {
    // Drops the prefix and the slash after it. With the prefix "homeassistant", the topic
    // homeassistant/switch/a/b/config leaves switch/a/b/config, and the result is "switch".
    std::string rest = topic.substr(settings.discoveryPrefix.size() + 1);
    std::vector<std::string> levels;
    for (std::size_t start = 0;;) {
        std::size_t slash = rest.find('/', start);
        // At the last level there is no slash, and the huge length that results is cut by substr
        // to what is left of the string.
        levels.push_back(rest.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    EXPECT_EQ(levels.size(), 4u) << topic;
    // Stops before the levels are indexed. The empty name returned matches no platform, so
    // checkEntity then fails for this message as well.
    if (levels.size() != 4) return {};
    EXPECT_TRUE(isTopicLevel(levels[1]) && isTopicLevel(levels[2])) << topic;
    EXPECT_EQ(levels[3], "config") << topic;
    return levels[0];
}

// Shared by entities and key triggers. A failed ASSERT leaves only this function, and the caller
// goes on with its other checks.
void checkDevice(const Json& device, const std::string& where) {
    ASSERT_TRUE(device.is_object()) << where;
    // Home Assistant recognises a device by its identifiers or connections; the rule here is
    // stricter and wants identifiers in each message.
    ASSERT_TRUE(device.contains("identifiers") && !device["identifiers"].empty()) << where;
    for (const auto& [key, value] : device.items()) {
        EXPECT_TRUE(kDeviceKeys.contains(key)) << where << ": device." << key;
    }
    // The link may be absent but not empty: with no URL in the settings the key has to be left
    // out, since "" has neither beginning.
    if (device.contains("configuration_url")) {
        std::string url = device["configuration_url"];
        EXPECT_TRUE(url.starts_with("http://") || url.starts_with("https://")) << url;
    }
}

// Checks one entity's config against its platform: first that nothing required is missing, then
// that nothing unknown is there, then the values. Most checks are not fatal, so one run shows
// several mistakes.
void checkEntity(const std::string& component, const Json& config, const std::string& where) {
    auto rule = kPlatforms.find(component);
    // Fatal because the iterator is dereferenced from here on.
    ASSERT_NE(rule, kPlatforms.end()) << where << ": a platform without rules here";
    for (const std::string& key : rule->second.required) EXPECT_TRUE(config.contains(key)) << where << " lacks " << key;
    for (const auto& [key, value] : config.items()) {
        EXPECT_TRUE(kCommonKeys.contains(key) || rule->second.known.contains(key)) << where << ": unknown key " << key;
    }
    EXPECT_TRUE(config["unique_id"].is_string() && config["name"].is_string()) << where;
    EXPECT_TRUE(config["qos"].is_number_integer() && config["qos"] >= 0 && config["qos"] <= 2) << where;
    // The test for the key comes first because reading a missing key of a constant JSON object is
    // not allowed. The same order guards device_class below.
    EXPECT_TRUE(!config.contains("entity_category") || kEntityCategories.contains(config["entity_category"])) << where;
    const Names& classes = rule->second.deviceClasses;
    EXPECT_TRUE(!config.contains("device_class") || classes.contains(config["device_class"])) << where;
    checkDevice(config["device"], where);
    if (component == "text") {
        // A missing mode counts as "text", which ends the condition before the key itself is read.
        EXPECT_TRUE(config.value("mode", "text") == "text" || config["mode"] == "password") << where;
        // The fallbacks are the limits that apply when the config leaves them out, so a config
        // with only a max of 20 is checked as 0 to 20.
        int min = config.value("min", 0);
        int max = config.value("max", 255);
        EXPECT_TRUE(min >= 0 && min < max && max <= 255) << where;
    } else if (component == "number") {
        EXPECT_LT(config["min"].get<double>(), config["max"].get<double>()) << where;
        EXPECT_GE(config["step"].get<double>(), 0.001) << where;
        EXPECT_TRUE(Names({"auto", "box", "slider"}).contains(config["mode"])) << where;
    } else if (component == "event") {
        ASSERT_TRUE(config["event_types"].is_array() && !config["event_types"].empty()) << where;
    }
}

// What a state payload on an entity's state topic must be.
void checkState(const Json& config, const std::string& component, const std::string& payload, bool event) {
    std::string where = config["unique_id"].get<std::string>() + " <- '" + payload + "'";
    // The bridge's own flag and the announced platform must agree in both directions: a state sent
    // as an event fails, and so does an event sent as a state.
    EXPECT_EQ(event, component == "event") << where;
    EXPECT_TRUE(event || !payload.empty()) << where << ": an empty retained message deletes the state";
    if (component == "text") {
        // The maximum counts characters, not bytes. A row of twenty degree signs is 40 bytes of
        // UTF-8 but has length 20.
        std::size_t length = codePointCount(payload);
        EXPECT_GE(length, config.value("min", 0u)) << where;
        EXPECT_LE(length, config.value("max", 255u)) << where;
    } else if (component == "number") {
        // A payload that does not start with a number makes stod throw, which GoogleTest reports
        // as a failure of the test.
        double value = std::stod(payload);
        EXPECT_TRUE(value >= config["min"].get<double>() && value <= config["max"].get<double>()) << where;
    } else if (component == "event") {
        // Parsing without exceptions turns bad JSON into a discarded value, which is no object and
        // so fails the next line.
        Json message = Json::parse(payload, nullptr, false);
        ASSERT_TRUE(message.is_object() && message.contains("event_type")) << where;
        bool known = false;
        for (const Json& type : config["event_types"]) known = known || type == message["event_type"];
        EXPECT_TRUE(known) << where;
    } else {
        // Left for lights, switches and binary sensors. The words come from the config, with ON
        // and OFF where it names none; "None" is how a state is reported as unknown.
        Names allowed = {config.value("payload_on", "ON"), config.value("payload_off", "OFF"), "None"};
        EXPECT_TRUE(allowed.contains(payload)) << where;
    }
}

struct Entities {
    std::map<std::string, std::pair<std::string, Json>> byStateTopic;  // state topic -> component, config
};

// Runs the entity checks over all discovery messages and keeps the configs by state topic, so that
// published states can be looked up later. Entities without a state topic, such as buttons, are
// checked but not kept.
Entities checkedDiscovery(const MqttSettings& settings) {
    Entities entities;
    Names uniqueIds;
    for (const DiscoveryMessage& message : discoveryMessages(settings, "1.2.3")) {
        SCOPED_TRACE(message.topic);
        std::string component = componentOf(message.topic, settings);
        Json config = Json::parse(message.payload, nullptr, false);
        EXPECT_TRUE(config.is_object());
        // The checks below read members by key, which needs an object.
        if (!config.is_object()) continue;
        checkEntity(component, config, message.topic);
        // insert reports false for an id already in the set. Home Assistant would ignore the
        // second entity with the same id.
        EXPECT_TRUE(uniqueIds.insert(config["unique_id"].get<std::string>()).second) << "unique_id used twice";
        if (config.contains("state_topic")) entities.byStateTopic[config["state_topic"]] = {component, config};
    }
    return entities;
}

// Escapes the bytes as the wire needs them, so that a row can hold control codes and backslashes.
// The span only points into the string and is used up before the call ends.
std::string rowLine(int row, const std::string& bytes) {
    auto span = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return "set text 0 " + std::to_string(row) + " " + escapeDisplayText(span);
}

// Lines as the server sends them, from the greeting to every display code in a row.
std::vector<std::string> serverLines() {
    // Includes values at and beyond the edges, such as contrast 300 and relay -1. Whatever is
    // published for them must still lie within what the entity announced.
    std::vector<std::string> lines = {"set led x3f", "set led x00", "set blight 1", "set blight 0", "set contrast 0",
                                      "set contrast 255", "set contrast 300", "set clear", "set relay -1",
                                      "set relay 0", "set relay 250", "notify key x1a x02", "notify ir 3 x10 x20 xff",
                                      "notify module away", "notify module back"};
    // Fills a whole row with each code, so the longest possible text is tried for all 256. Even
    // codes go to row 0 and odd ones to row 1: 0x41 lands in row 1.
    for (int code = 0; code < 256; ++code) lines.push_back(rowLine(code % 2, std::string(kRowLength, char(code))));
    lines.push_back(rowLine(0, std::string(kRowLength, ' ')));
    lines.push_back(rowLine(1, "  leading blanks"));
    return lines;
}

TEST(HomeAssistantRulesTest, DiscoveryAndEveryStateFollowTheRules) {
    for (const char* url : {"", "http://kitchen.local:8080/"}) {
        MqttSettings settings;
        settings.id = "kitchen";
        settings.configurationUrl = url;
        Entities entities = checkedDiscovery(settings);
        ASSERT_FALSE(entities.byStateTopic.empty());
        // The ASSERT leaves only the lambda, so a state without an entity does not keep the later
        // ones from being checked.
        auto check = [&](const Publication& publication) {
            // Publications carry topics relative to the base topic, while discovery announces full
            // ones.
            auto entity = entities.byStateTopic.find(settings.baseTopic() + "/" + publication.topic);
            ASSERT_NE(entity, entities.byStateTopic.end()) << publication.topic << ": a state no entity reads";
            checkState(entity->second.second, entity->second.first, publication.payload, publication.event);
        };
        for (const Publication& publication : statesAtStart()) check(publication);
        // One translator takes all the lines in order, as on a connection, so whatever it
        // remembers from earlier lines is part of the test.
        LineTranslator translator;
        for (const std::string& line : serverLines()) {
            SCOPED_TRACE(line);
            for (const Publication& publication : translator.translate(line).publications) check(publication);
        }
    }
}

TEST(HomeAssistantRulesTest, KeyTriggersMatchTheirEvents) {
    MqttSettings settings;
    settings.id = "kitchen";
    KeyTriggers triggers(settings, "1.2.3");
    LineTranslator translator;
    Translation pressed = translator.translate("notify key x1a x02");
    ASSERT_TRUE(pressed.keyCodes);
    std::optional<DiscoveryMessage> trigger = triggers.firstSeen(*pressed.keyCodes);
    ASSERT_TRUE(trigger);
    EXPECT_FALSE(triggers.firstSeen(*pressed.keyCodes)) << "announced once";
    EXPECT_EQ(componentOf(trigger->topic, settings), "device_automation");

    Json config = Json::parse(trigger->payload);
    for (const char* key : {"automation_type", "topic", "type", "subtype", "device"}) {
        EXPECT_TRUE(config.contains(key)) << key;
    }
    for (const auto& [key, value] : config.items()) EXPECT_TRUE(kTriggerKeys.contains(key)) << key;
    EXPECT_EQ(config["automation_type"], "trigger");
    checkDevice(config["device"], trigger->topic);
    // The trigger fires when value_json.codes of a message on its topic equals its payload.
    ASSERT_EQ(pressed.publications.size(), 1u);
    EXPECT_EQ(config["topic"], settings.baseTopic() + "/" + pressed.publications[0].topic);
    EXPECT_EQ(config["value_template"], "{{ value_json.codes }}");
    EXPECT_EQ(Json::parse(pressed.publications[0].payload)["codes"], config["payload"]);
    // Both describe the same device, so Home Assistant files the trigger with the entities instead
    // of under a second device.
    EXPECT_EQ(config["device"], Json::parse(discoveryMessages(settings, "1.2.3")[0].payload)["device"]);
}

TEST(HomeAssistantRulesTest, KeyTriggersStopAtTheirLimit) {
    MqttSettings settings;
    settings.id = "kitchen";
    KeyTriggers triggers(settings, "1.2.3");
    std::size_t announced = 0;
    // The 300 strings all differ, so none is turned down as already seen and only the limit can
    // stop them. Should the limit rise above 300, this loop has to grow with it.
    for (int code = 0; code < 300; ++code) announced += triggers.firstSeen("00 " + std::to_string(code)) ? 1 : 0;
    EXPECT_EQ(announced, KeyTriggers::kMostKeyTriggers);
}

TEST(HomeAssistantRulesTest, TheDeviceLinksToTheWebPanelByANameThePanelAnswers) {
    struct Case {
        const char* address;
        std::vector<std::string> names;
        const char* url;
    };
    // A specific address is used as it is, with brackets around IPv6. An address that means all
    // interfaces cannot be linked to, so the first known name takes its place. A port in that name
    // wins over the 8080 passed in: "kitchen.local:80" keeps its 80.
    const Case cases[] = {
        {"127.0.0.1", {}, "http://127.0.0.1:8080/"},
        {"::1", {}, "http://[::1]:8080/"},
        {"0.0.0.0", {"kitchen.local", "other"}, "http://kitchen.local:8080/"},
        {"0.0.0.0", {"kitchen.local:80"}, "http://kitchen.local:80/"},
        {"::", {"fd00::5"}, "http://[fd00::5]:8080/"},
        {"0.0.0.0", {}, ""},  // no address of the machine is known to reach it
    };
    for (const Case& c : cases) EXPECT_EQ(webPanelUrl(c.address, 8080, c.names), c.url) << c.address;
}

}  // namespace
}  // namespace zel::mqtt
