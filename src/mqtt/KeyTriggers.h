#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mqtt/Discovery.h"
#include "mqtt/MqttSettings.h"

namespace zel::mqtt {

// Keys become Home Assistant device triggers as they are first pressed: the
// module does not say which keys it has, so each key code announces itself
// the first time it is seen in a run (the announcement is retained, so Home
// Assistant keeps it across its own restarts). A keypad has a few keys; a
// source of ever new codes stops at kMostKeyTriggers, said once in the log,
// so the broker keeps no unbounded number of retained topics.
class KeyTriggers {
public:
    static constexpr std::size_t kMostKeyTriggers = 64;

    KeyTriggers(const MqttSettings& settings, std::string softwareVersion);

    // The trigger's discovery message the first time `codes` are seen; nothing after.
    std::optional<DiscoveryMessage> firstSeen(std::string_view codes);

private:
    const MqttSettings& settings_;
    const std::string softwareVersion_;
    std::set<std::string, std::less<>> seen_;
    bool limitSaid_ = false;
};

}  // namespace zel::mqtt
