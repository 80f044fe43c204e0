#pragma once

#include <string>

#include "net/FileDescriptor.h"

namespace zel::mqtt {

// What the MQTT bridge needs from the program that runs it: a way in to the
// line server, as a client like any other, and whether the module is there
// when it joins (the greeting does not say). Called on the bridge's thread.
class MqttBackend {
public:
    virtual ~MqttBackend() = default;
    // Serves `socket` (one end of a connected stream socket pair) as a line
    // client named `name`. False (and the socket closed) when it was refused,
    // for example because the client limit is reached or no server runs.
    virtual bool adoptLineClient(FileDescriptor socket, const std::string& name) = 0;
    virtual bool modulePresent() = 0;
};

}  // namespace zel::mqtt
