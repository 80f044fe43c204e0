#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/SysfsLayout.h"
#include "hid/UniqueFd.h"
#include "zelsim/ModuleModel.h"

namespace zel::sim {

// Where a plugged-in module appears, for tests that act as hardware does: a
// replugged module may get another node number, or sit on another USB port,
// and udev gives the node its permissions a moment after it appears.
struct PlugPlace {
    std::optional<unsigned> node;        // hidrawN; default: the slot's
    std::optional<std::string> usbPort;  // "1-5"; default: the slot's
    bool unreadable = false;             // the node appears with no permissions, until changed
};

// The module's USB side as the kernel shows it. While present: the sysfs entries
// of its hidraw interface under the root, and a seqpacket socket at the device
// path where each connection is one open of the interface (one report per
// packet). Answers leave the modelled latency after their request.
// Not thread-safe; its owner serialises the calls.
class DeviceEndpoint {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    DeviceEndpoint(std::string root, unsigned slot, std::chrono::microseconds latency);
    ~DeviceEndpoint();
    DeviceEndpoint(const DeviceEndpoint&) = delete;
    DeviceEndpoint& operator=(const DeviceEndpoint&) = delete;

    std::string devicePath() const;
    bool present() const { return present_; }

    // Enumerates in `mode`, like the kernel: first the sysfs entries, then the
    // node, which appears ready to be opened. Without a place, where it was last
    // (at first: the slot's place). False, with the reason in `why` when there is
    // one, when it cannot or is present already.
    bool appear(Mode mode, std::string& why);
    bool appear(Mode mode, const PlugPlace& place, std::string& why);
    // Changes the permissions of the present node, as udev applies its rule.
    bool setNodePermissions(unsigned permissions, std::string& why);
    // The kernel removes the interface's entries and ends every open file on it;
    // answers not yet sent are lost.
    void disappear();

    // An input report to every open connection now; false when absent.
    bool sendToAll(const Bytes& report);

    // The answers to one request, and the mode switch that follows them, leave
    // once the latency is up.
    void queueAnswers(std::vector<Bytes> answers, std::optional<SwitchRequest> switchRequest);
    // The module goes away at the next firing; nothing queued before leaves.
    void vanishSoon();
    // Sends what is due. When a mode switch came due the endpoint has disappeared
    // and the switch is returned for its owner to bring the module back.
    std::optional<SwitchRequest> fireDue(Clock::time_point now);
    std::optional<Clock::time_point> nextDue() const;

    // The descriptors to poll, appended to `entries`; `generation` changes whenever
    // they do, and `serve` takes back the same entries with their events.
    void addPollEntries(std::vector<pollfd>& entries) const;
    std::uint64_t generation() const { return generation_; }
    void serve(std::span<const pollfd> entries, const std::function<void(const Bytes&)>& onReport);

    // Input reports lost on a connection whose reader fell behind.
    std::size_t overflowed() const { return overflowed_; }

private:
    struct Outgoing {
        Clock::time_point due;
        Bytes report;
        std::optional<SwitchRequest> switchRequest;
        bool vanish = false;  // the module goes away at this moment
    };

    void acceptConnections();
    bool readConnection(int fd, const std::function<void(const Bytes&)>& onReport);
    void closeListener();

    const std::string root_;
    const unsigned slot_;
    const std::chrono::microseconds latency_;
    bool present_ = false;
    std::uint32_t sequence_ = 0;
    std::string hidrawName_;  // where the node is, or was last
    std::string usbPort_;
    SysfsHidInterface interface_;
    UniqueFd listener_;
    std::list<UniqueFd> connections_;
    std::deque<Outgoing> outgoing_;
    std::uint64_t generation_ = 0;
    std::size_t overflowed_ = 0;
};

}  // namespace zel::sim
