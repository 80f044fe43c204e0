#pragma once

#include <chrono>
#include <memory>

#include "mqtt/MqttBackend.h"
#include "mqtt/MqttSettings.h"

namespace zel::mqtt {

class BridgeCore;

// zelhost on an MQTT broker: a client of the line service that turns the
// lines it receives into retained state and events on PREFIX/ID/..., and
// messages on the command topics into protocol lines, with Home Assistant's
// discovery messages beside. It knows the module only through the protocol.
//
// It runs on the line hub's event loop and has no thread of its own: the
// hub greets, counts and bounds it like any client; the broker's socket and
// one timer are waited on by the loop. The broker away or refusing it never
// touches the line service's other clients; it tries again after 1 s, pausing
// twice as long after each failure up to 60 s (quick attempts for a few
// seconds after a connection that had lasted broke), and logs the loss and
// the return once each. Commands arriving faster than the module takes them
// are coalesced per topic (one line is carried out before the next goes).
class MqttBridge {
public:
    // Starts at once: joins the line service of `backend` and connects to
    // the broker. `settings` must be valid (mqttSettingsProblem is empty).
    MqttBridge(MqttBackend& backend, MqttSettings settings);
    // stop().
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Publishes "offline" (giving the broker up to 2 s to take it),
    // disconnects and leaves the line service. Called off the loop, it
    // returns once that is done or the stop limit has passed; on the loop, at once.
    void stop();

private:
    std::shared_ptr<BridgeCore> core_;
};

// Connects once and publishes empty retained messages on every discovery
// topic and on the bridge's own retained topics, so that Home Assistant
// removes the device and the broker keeps nothing of it. Waits up to `limit`
// for the broker to acknowledge them; logs the outcome. True on success.
bool forgetMqttDevice(const MqttSettings& settings, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zel::mqtt
