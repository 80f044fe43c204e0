/*
 * Builds the JSON configurations that make the module appear in Home Assistant. discoveryMessages
 * walks the table kEntities and makes one message per row: first the fields all entities share,
 * then those of the component from addOwnFields, then the same device and origin blocks.
 * keyTriggerMessage makes a single message for a key in the same manner, with the same device
 * block, so that the trigger joins the same device. Topics depend on the settings and the table or
 * key codes, not on the software version, which lets forgetMqttDevice rebuild the table's topics
 * later.
 */
#include "mqtt/Discovery.h"

#include <nlohmann/json.hpp>

#include "mqtt/RowText.h"
#include "mqtt/Topics.h"
#include "report/ReportIds.h"

namespace zel::mqtt {
namespace {

using Json = nlohmann::ordered_json;

// Under BASE/; empty: none.
struct Entity {
    // Goes into the discovery topic and also selects the fields in addOwnFields.
    const char* component;
    // Part of both the discovery topic and the unique id. Renaming one makes a new entity, and the
    // old retained topic is then no longer among those that forgetMqttDevice empties.
    const char* object;
    const char* name;
    std::string_view stateTopic;
    std::string_view commandTopic;
    const char* category = "";     // Home Assistant's entity_category
    // Empty, not null, when there is none: discoveryMessages reads the first character of this and
    // of `category`.
    const char* deviceClass = "";
};

// The control's number is the index, so kControlTopics has to keep the order of the enum. The same
// name serves for state and command; the command topic gets its suffix in discoveryMessages.
constexpr std::string_view state(Control control) { return kControlTopics[static_cast<std::size_t>(control)]; }

// The entities in the order Home Assistant lists them.
const Entity kEntities[] = {
    {"text", "row_1", "Row 1", state(Control::Row1), state(Control::Row1)},
    {"text", "row_2", "Row 2", state(Control::Row2), state(Control::Row2)},
    {"notify", "display", "Display", {}, state(Control::Notify)},
    {"button", "clear", "Clear", {}, state(Control::Clear)},
    {"light", "backlight", "Backlight", state(Control::Backlight), state(Control::Backlight)},
    {"number", "contrast", "Contrast", state(Control::Contrast), state(Control::Contrast), "config"},
    {"switch", "led_nav", "LED Nav", state(Control::LedNav), state(Control::LedNav)},
    {"switch", "led_f1", "LED F1", state(Control::LedF1), state(Control::LedF1)},
    {"switch", "led_f2", "LED F2", state(Control::LedF2), state(Control::LedF2)},
    {"switch", "led_f3", "LED F3", state(Control::LedF3), state(Control::LedF3)},
    {"switch", "led_f4", "LED F4", state(Control::LedF4), state(Control::LedF4)},
    {"switch", "led_f5", "LED F5", state(Control::LedF5), state(Control::LedF5)},
    {"switch", "relay", "Relay", state(Control::Relay), state(Control::Relay)},
    {"button", "relay_pulse", "Relay pulse", {}, state(Control::Relay)},
    {"binary_sensor", "module", "Module", kModuleTopic, {}, "diagnostic", "connectivity"},
    {"event", "key", "Key", kKeyTopic, {}, "", "button"},
    {"event", "ir", "Infrared", kInfraredTopic, {}, "", "button"},
};

// Comparing as string_view compares the text, not the pointers. A component without a branch, such
// as "notify", gets nothing added.
void addOwnFields(const Entity& entity, Json& config) {
    std::string_view component = entity.component;
    std::string_view object = entity.object;
    if (component == "text") {
        config["min"] = 0;
        config["max"] = kRowStateMax;
        config["mode"] = "text";
        config["pattern"] = std::string(kRowPattern);
    } else if (component == "number") {
        config["min"] = 0;
        config["max"] = 255;
        config["step"] = 1;
        config["mode"] = "slider";
    } else if (component == "binary_sensor") {
        config["payload_on"] = "present";
        config["payload_off"] = "away";
    } else if (component == "event") {
        // Home Assistant ignores an event whose type is not in this list, so the name has to agree
        // with the events published on the topic.
        config["event_types"] = Json::array({object == "key" ? "key" : "ir"});
    } else if (component == "button") {
        // parseCommand takes any payload for Clear, so its word is free; the relay's is read as a
        // number and gives a pulse of 1000 ms.
        config["payload_press"] = std::string(object == "clear" ? "PRESS" : kRelayPulsePress);
    } else if (component == "switch" || component == "light") {
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
    }
}

// Writes one line without indentation. Bytes that are not UTF-8 are replaced; with the library's
// default handler dump would throw on them.
std::string dumped(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json deviceBlock(const MqttSettings& settings, const std::string& softwareVersion) {
    // Home Assistant groups entities into a device by this identifier, so it has to be the same in
    // every message.
    Json device = {{"identifiers", Json::array({"zelcor_" + settings.id})},
                   {"name", "ZELCOR " + settings.id},
                   {"manufacturer", kModuleManufacturer},
                   {"model", kKeyboardProduct},
                   {"sw_version", softwareVersion}};
    if (!settings.configurationUrl.empty()) device["configuration_url"] = settings.configurationUrl;
    return device;
}

// The library makes an object of a list whose items are all pairs starting with a string.
Json originBlock(const std::string& softwareVersion) { return {{"name", "zelhost"}, {"sw_version", softwareVersion}}; }

}  // namespace

std::vector<DiscoveryMessage> discoveryMessages(const MqttSettings& settings, const std::string& softwareVersion) {
    const std::string base = settings.baseTopic() + "/";
    const std::string deviceId = "zelcor_" + settings.id;
    Json device = deviceBlock(settings, softwareVersion);
    Json origin = originBlock(softwareVersion);

    std::vector<DiscoveryMessage> messages;
    for (const Entity& entity : kEntities) {
        Json config;
        config["name"] = entity.name;
        config["unique_id"] = deviceId + "_" + entity.object;
        if (!entity.stateTopic.empty()) config["state_topic"] = base + std::string(entity.stateTopic);
        // Relay and relay pulse share one command topic and differ only in what they send there.
        if (!entity.commandTopic.empty()) {
            config["command_topic"] = base + std::string(entity.commandTopic) + std::string(kCommandSuffix);
        }
        config["availability_topic"] = base + std::string(kAvailabilityTopic);
        config["qos"] = 1;
        if (*entity.category != '\0') config["entity_category"] = entity.category;
        if (*entity.deviceClass != '\0') config["device_class"] = entity.deviceClass;
        addOwnFields(entity, config);
        config["device"] = device;
        config["origin"] = origin;
        // With prefix "homeassistant" and id "a1" the relay gets
        // "homeassistant/switch/a1/relay/config".
        std::string topic = settings.discoveryPrefix + "/" + entity.component + "/" + settings.id + "/" + entity.object +
                            "/config";
        messages.push_back({std::move(topic), dumped(config)});
    }
    return messages;
}

DiscoveryMessage keyTriggerMessage(const MqttSettings& settings, const std::string& softwareVersion,
                                   std::string_view codes) {
    std::string object = "key_";
    for (char c : codes) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A space, or a character with a meaning in topics such as "/", "+" or "#", becomes "_":
        // "1a 02" gives "key_1a_02". Subtype and payload below keep the codes unchanged.
        object += plain ? c : '_';
    }
    Json config;
    config["automation_type"] = "trigger";
    config["topic"] = settings.baseTopic() + "/" + std::string(kKeyTopic);
    config["type"] = "button_short_press";
    config["subtype"] = "key " + std::string(codes);
    config["payload"] = std::string(codes);
    // Takes the codes out of the key event's JSON; the trigger fires when they equal `payload`, so
    // both need the same spelling.
    config["value_template"] = "{{ value_json.codes }}";
    config["qos"] = 1;
    config["device"] = deviceBlock(settings, softwareVersion);
    config["origin"] = originBlock(softwareVersion);
    // forgetMqttDevice finds these topics by a subscription with "+" in place of the object, so
    // the two paths have to change together and the object has to stay a single level.
    return {settings.discoveryPrefix + "/device_automation/" + settings.id + "/" + object + "/config", dumped(config)};
}

}  // namespace zel::mqtt
