#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mqtt/MqttSettings.h"

namespace zel::mqtt {

struct DiscoveryMessage {
    std::string topic;    // DISCOVERY_PREFIX/COMPONENT/ID/OBJECT/config
    std::string payload;  // the entity's configuration as JSON
};

// What a user may type into a row's text entity: at most 20 cells, a cell
// being one character, a character with one combining mark, or "⁻¹". The
// entity's maximum is kRowStateMax code points, what the longest row state
// can take; the pattern keeps typed text to what one row shows.
inline constexpr std::string_view kRowPattern = "^(⁻¹|.[\\u0300-\\u036f]?){0,20}$";

// The button that pulses the relay sends this on the relay's command topic (ms).
inline constexpr std::string_view kRelayPulsePress = "1000";

// Home Assistant's discovery messages for one module: one device with a text
// entity per row, a switch per LED and for the relay, a light for the
// backlight, a number for the contrast, a connectivity sensor for the module,
// an event entity each for keys and infrared, buttons to clear the display
// and pulse the relay and a notify entity that writes a message on both
// rows, all with the availability topic. Published retained; an empty payload
// on the same topics removes them.
std::vector<DiscoveryMessage> discoveryMessages(const MqttSettings& settings, const std::string& softwareVersion);

// The device trigger for a key with `codes` ("1a 02", as its events give
// them): "key 1a 02" pressed in Home Assistant's automation editor.
DiscoveryMessage keyTriggerMessage(const MqttSettings& settings, const std::string& softwareVersion,
                                   std::string_view codes);

}  // namespace zel::mqtt
