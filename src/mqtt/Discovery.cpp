#include "mqtt/Discovery.h"

#include <nlohmann/json.hpp>

#include "mqtt/RowText.h"
#include "mqtt/Topics.h"
#include "report/ReportIds.h"

namespace zel::mqtt {
namespace {

using Json = nlohmann::ordered_json;

struct Entity {
    const char* component;
    const char* object;
    const char* name;
    std::string_view topic;  // under BASE/
    bool takesCommands;
};

// The entities in the order Home Assistant lists them.
const Entity kEntities[] = {
    {"text", "row_1", "Row 1", controlTopic(Control::Row1), true},
    {"text", "row_2", "Row 2", controlTopic(Control::Row2), true},
    {"light", "backlight", "Backlight", controlTopic(Control::Backlight), true},
    {"number", "contrast", "Contrast", controlTopic(Control::Contrast), true},
    {"switch", "led_nav", "LED Nav", controlTopic(Control::LedNav), true},
    {"switch", "led_f1", "LED F1", controlTopic(Control::LedF1), true},
    {"switch", "led_f2", "LED F2", controlTopic(Control::LedF2), true},
    {"switch", "led_f3", "LED F3", controlTopic(Control::LedF3), true},
    {"switch", "led_f4", "LED F4", controlTopic(Control::LedF4), true},
    {"switch", "led_f5", "LED F5", controlTopic(Control::LedF5), true},
    {"switch", "relay", "Relay", controlTopic(Control::Relay), true},
    {"binary_sensor", "module", "Module", kModuleTopic, false},
    {"event", "key", "Key", kKeyTopic, false},
    {"event", "ir", "Infrared", kInfraredTopic, false},
};

void addOwnFields(const Entity& entity, Json& config) {
    std::string component = entity.component;
    if (component == "text") {
        config["min"] = 0;
        config["max"] = kRowLength;
        config["mode"] = "text";
    } else if (component == "number") {
        config["min"] = 0;
        config["max"] = 255;
        config["step"] = 1;
        config["mode"] = "slider";
    } else if (component == "binary_sensor") {
        config["device_class"] = "connectivity";
        config["payload_on"] = "present";
        config["payload_off"] = "away";
    } else if (component == "event") {
        config["event_types"] = Json::array({entity.object == std::string("key") ? "key" : "ir"});
    } else {
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
    }
}

}  // namespace

std::vector<DiscoveryMessage> discoveryMessages(const MqttSettings& settings, const std::string& softwareVersion) {
    const std::string base = settings.baseTopic();
    const std::string deviceId = "zelcor_" + settings.id;
    Json device = {{"identifiers", Json::array({deviceId})},
                   {"name", "ZELCOR " + settings.id},
                   {"manufacturer", kModuleManufacturer},
                   {"model", kKeyboardProduct},
                   {"sw_version", softwareVersion}};
    Json origin = {{"name", "zelhost"}, {"sw_version", softwareVersion}};

    std::vector<DiscoveryMessage> messages;
    for (const Entity& entity : kEntities) {
        Json config;
        config["name"] = entity.name;
        config["unique_id"] = deviceId + "_" + entity.object;
        config["state_topic"] = base + "/" + std::string(entity.topic);
        if (entity.takesCommands) config["command_topic"] = base + "/" + std::string(entity.topic) + "/set";
        config["availability_topic"] = base + "/" + std::string(kAvailabilityTopic);
        config["qos"] = 1;
        addOwnFields(entity, config);
        config["device"] = device;
        config["origin"] = origin;
        std::string topic = settings.discoveryPrefix + "/" + entity.component + "/" + settings.id + "/" + entity.object +
                            "/config";
        messages.push_back({std::move(topic), config.dump()});
    }
    return messages;
}

}  // namespace zel::mqtt
