#include "zelhost/HostMqtt.h"

#include "mqtt/MqttBridge.h"
#include "runtime/DebugLog.h"
#include "zelhost/HostService.h"

namespace zel {

HostMqtt::HostMqtt(HostService& service, mqtt::MqttSettings settings)
    : service_(service), settings_(std::move(settings)) {}

HostMqtt::~HostMqtt() { stop(); }

void HostMqtt::start() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_ || bridge_) return;
    if (service_.lineHub() == nullptr) {
        DebugLog::print(0, "MQTT bridge NOT started: no line service to join\n");
        return;
    }
    bridge_ = std::make_unique<mqtt::MqttBridge>(*this, settings_);
}

// Under the lock: a second caller returns only once the bridge has gone, so
// that the servers it is a client of are not torn down beneath it.
void HostMqtt::stop() {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    bridge_.reset();
}

LineHub& HostMqtt::lineHub() { return *service_.lineHub(); }

bool HostMqtt::modulePresent() { return service_.modulePresent(); }

}  // namespace zel
