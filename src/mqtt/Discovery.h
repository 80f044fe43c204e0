#pragma once

#include <string>
#include <vector>

#include "mqtt/MqttSettings.h"

namespace zel::mqtt {

struct DiscoveryMessage {
    std::string topic;    // DISCOVERY_PREFIX/COMPONENT/ID/OBJECT/config
    std::string payload;  // the entity's configuration as JSON
};

// Home Assistant's discovery messages for one module: one device with a text
// entity per row, a switch per LED and for the relay, a light for the
// backlight, a number for the contrast, a connectivity sensor for the module
// and an event entity each for keys and infrared, all with the availability
// topic. Published retained; an empty payload on the same topics removes them.
std::vector<DiscoveryMessage> discoveryMessages(const MqttSettings& settings, const std::string& softwareVersion);

}  // namespace zel::mqtt
