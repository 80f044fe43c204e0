#include "zelhost/HostMqtt.h"

#include "mqtt/MqttBridge.h"
#include "zelhost/HostService.h"

namespace zel {

HostMqtt::HostMqtt(HostService& service, mqtt::MqttSettings settings)
    : service_(service), settings_(std::move(settings)) {}

HostMqtt::~HostMqtt() { stop(); }

void HostMqtt::start() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_ || bridge_) return;
    bridge_ = std::make_unique<mqtt::MqttBridge>(*this, settings_);
}

// Under the lock: a second caller returns only once the bridge has gone, so
// that the servers it is a client of are not torn down beneath it.
void HostMqtt::stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    bridge_.reset();
}

bool HostMqtt::adoptLineClient(FileDescriptor socket, const std::string& name) {
    return service_.adoptLineClient(std::move(socket), name);
}

bool HostMqtt::modulePresent() { return service_.modulePresent(); }

}  // namespace zel
