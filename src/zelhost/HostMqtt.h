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

// zelhost on an MQTT broker (--mqtt): the bridge joins the line server as a
// client through the service, and lives while the servers do: started once
// they serve, stopped before they go.
class HostMqtt final : public mqtt::MqttBackend {
public:
    HostMqtt(HostService& service, mqtt::MqttSettings settings);
    ~HostMqtt() override;

    void start();
    // Publishes "offline" and ends the bridge; may come from any thread, more than once.
    void stop();

    bool adoptLineClient(FileDescriptor socket, const std::string& name) override;
    bool modulePresent() override;

private:
    HostService& service_;
    const mqtt::MqttSettings settings_;
    std::mutex mutex_;  // the bridge's start against a stop from a signal's watch
    std::unique_ptr<mqtt::MqttBridge> bridge_;
    bool stopped_ = false;
};

}  // namespace zel
