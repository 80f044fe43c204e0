#pragma once

namespace zel {
class LineHub;
}

namespace zel::mqtt {

// What the MQTT bridge needs from the program that runs it: the line
// service's hub, which it joins as a client like any other and whose event
// loop runs it, and whether the module is there when it joins (the greeting
// does not say). Called on the hub's loop.
class MqttBackend {
public:
    virtual ~MqttBackend() = default;
    virtual LineHub& lineHub() = 0;
    virtual bool modulePresent() = 0;
};

}  // namespace zel::mqtt
