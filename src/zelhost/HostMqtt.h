#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "mqtt/MqttBackend.h"
#include "mqtt/MqttSettings.h"

namespace zel {

class HostService;
namespace mqtt {
class MqttBridge;
}

// zelhost on an MQTT broker (--mqtt): the bridge joins the service's line hub
// as a client and runs on its event loop, and lives while the hub does:
// started once it serves, stopped before it goes.
class HostMqtt final : public mqtt::MqttBackend {
public:
    HostMqtt(HostService& service, mqtt::MqttSettings settings);
    ~HostMqtt() override;

    void start();
    // Publishes "offline" and ends the bridge; may come from any thread, more than once.
    void stop();

    LineHub& lineHub() override;
    bool modulePresent() override;

private:
    HostService& service_;
    const mqtt::MqttSettings settings_;
    std::mutex mutex_;  // the bridge's start against a stop from a signal's watch
    std::unique_ptr<mqtt::MqttBridge> bridge_;
    bool stopped_ = false;
};

}  // namespace zel
