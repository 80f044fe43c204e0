#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hid/HidDeviceInfo.h"
#include "hid/HidPort.h"

namespace zel::test {

using Bytes = std::vector<std::uint8_t>;

// A fake module for faults the model does not show: it serves a seqpacket
// socket in a temporary folder (a HidPort opens that path), records every
// output report it receives and answers each as its script says.
class ScriptedModule {
public:
    // The input reports to send back for one request, in order (each is
    // zero-padded to the report length).
    using Script = std::function<std::vector<Bytes>(const Bytes& request)>;

    explicit ScriptedModule(std::uint16_t reportLength, Script script = {});
    ~ScriptedModule();
    ScriptedModule(const ScriptedModule&) = delete;
    ScriptedModule& operator=(const ScriptedModule&) = delete;

    // A port opened on this module, presenting itself as keyboard (2) or flasher (1) mode.
    std::unique_ptr<HidPort> openPort(std::uint16_t productId) const;
    std::unique_ptr<HidDeviceInfo> device(std::uint16_t productId) const;
    const std::string& path() const { return socketPath_; }
    std::uint16_t reportLength() const { return reportLength_; }

    void setScript(Script script);
    // The next connection is closed as soon as it is accepted.
    void hangUpNextConnection();
    // The module goes away as if unplugged: the port's connection ends now.
    void hangUp();
    // An unsolicited input report (a key, say).
    void send(const Bytes& report);

    std::vector<Bytes> requests() const;
    void clearRequests();
    // True when at least `count` requests have arrived within the limit.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // True when the requests received satisfy `condition` within the limit.
    bool waitUntil(const std::function<bool(const std::vector<Bytes>&)>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    int connectionsAccepted() const;
    bool waitForConnections(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    void run();
    void acceptConnection();
    void serveRequest();
    void sendPadded(int fd, const Bytes& report);

    std::uint16_t reportLength_;
    std::string folder_;
    std::string socketPath_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int connectionFd_ = -1;  // touched by the module thread only, and by send() under mutex_

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    bool hangUpNext_ = false;
    bool stopping_ = false;
    int accepted_ = 0;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

// A report of `length` bytes: the given leading bytes, then zeros.
Bytes padded(Bytes leading, std::size_t length);

}  // namespace zel::test
