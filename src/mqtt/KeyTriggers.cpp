/*
 * Turns the first sighting of a key code into a Home Assistant discovery message, using the set of
 * codes already seen to decide between a message and nothing.
 */
#include "mqtt/KeyTriggers.h"

#include <utility>

#include "runtime/DebugLog.h"

namespace zel::mqtt {

KeyTriggers::KeyTriggers(const MqttSettings& settings, std::string softwareVersion)
    : settings_(settings), softwareVersion_(std::move(softwareVersion)) {}

std::optional<DiscoveryMessage> KeyTriggers::firstSeen(std::string_view codes) {
    if (seen_.contains(codes)) return std::nullopt;
    if (seen_.size() >= kMostKeyTriggers) {
        if (!std::exchange(limitSaid_, true)) {
            DebugLog::print(0, "MQTT bridge: %zu different key codes seen; further ones get no device trigger in Home "
                               "Assistant (their events still arrive)\n",
                            kMostKeyTriggers);
        }
        // The refused code is not stored, so the set never grows past 64 entries.
        return std::nullopt;
    }
    seen_.emplace(codes);
    return keyTriggerMessage(settings_, softwareVersion_, codes);
}

}  // namespace zel::mqtt
