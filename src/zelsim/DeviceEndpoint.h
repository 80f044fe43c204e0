#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/SysfsLayout.h"
#include "hid/UniqueFd.h"
#include "zelsim/DeviceFace.h"
#include "zelsim/ModuleModel.h"

namespace zel::sim {

// The module's USB side as the kernel shows it. While present: the sysfs entries
// of its hidraw interface under the root, and a seqpacket socket at the device
// path where each connection is one open of the interface (one report per
// packet). Answers leave the modelled latency after their request.
// Not thread-safe; its owner serialises the calls.
class DeviceEndpoint final : public DeviceFace {
public:
    DeviceEndpoint(std::string root, unsigned slot, std::chrono::microseconds latency);
    ~DeviceEndpoint() override;
    DeviceEndpoint(const DeviceEndpoint&) = delete;
    DeviceEndpoint& operator=(const DeviceEndpoint&) = delete;

    std::string devicePath() const override;
    bool present() const override { return present_; }

    // Enumerates in `mode`, like the kernel: first the sysfs entries, then the
    // node, which appears ready to be opened. Without a place, where it was last
    // (at first: the slot's place). False, with the reason in `why` when there is
    // one, when it cannot or is present already.
    bool appear(Mode mode, std::string& why);
    bool appear(Mode mode, const PlugPlace& place, std::string& why) override;
    // Changes the permissions of the present node, as udev applies its rule.
    bool setNodePermissions(unsigned permissions, std::string& why) override;
    // The kernel removes the interface's entries and ends every open file on it;
    // answers not yet sent are lost.
    void disappear() override;

    // An input report to every open connection now; false when absent.
    bool sendToAll(const Bytes& report) override;

    // The descriptors to poll, appended to `entries`; `generation` changes whenever
    // they do, and `serve` takes back the same entries with their events.
    void addPollEntries(std::vector<pollfd>& entries) const override;
    std::uint64_t generation() const override { return generation_; }
    void serve(std::span<const pollfd> entries, const std::function<void(const Bytes&)>& onReport) override;

    // Input reports lost on a connection whose reader fell behind.
    std::size_t overflowed() const override { return overflowed_; }

private:
    void acceptConnections();
    bool readConnection(int fd, const std::function<void(const Bytes&)>& onReport);
    void closeListener();

    const std::string root_;
    const unsigned slot_;
    bool present_ = false;
    std::uint32_t sequence_ = 0;
    std::string hidrawName_;  // where the node is, or was last
    std::string usbPort_;
    SysfsHidInterface interface_;
    UniqueFd listener_;
    std::list<UniqueFd> connections_;
    std::uint64_t generation_ = 0;
    std::size_t overflowed_ = 0;
};

}  // namespace zel::sim
