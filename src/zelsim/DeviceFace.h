#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// How the module meets the machine: the side that enumerates it, carries its
// reports both ways and takes it away again. The model never learns which face
// it has. The face also holds the answers on their way out, so that both faces
// keep the same latency, mode switch and vanishing.
// Not thread-safe; its owner serialises the calls.
class DeviceFace {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    virtual ~DeviceFace() = default;

    // Where a program finds the module (a node path or a socket path).
    virtual std::string devicePath() const = 0;
    virtual bool present() const = 0;
    // Enumerates in `mode`; false, with the reason in `why` when there is one,
    // when it cannot or is present already.
    virtual bool appear(Mode mode, const PlugPlace& place, std::string& why) = 0;
    // Changes the permissions of the present node, as udev applies its rule.
    virtual bool setNodePermissions(unsigned permissions, std::string& why) = 0;
    // Goes away; answers not yet sent are lost (an implementation calls dropQueued).
    virtual void disappear() = 0;
    // An input report to every reader now; false when absent.
    virtual bool sendToAll(const Bytes& report) = 0;

    // The descriptors to poll, appended to `entries`; `generation` changes whenever
    // they do, and `serve` takes back the same entries with their events.
    virtual void addPollEntries(std::vector<pollfd>& entries) const = 0;
    virtual std::uint64_t generation() const = 0;
    virtual void serve(std::span<const pollfd> entries, const std::function<void(const Bytes&)>& onReport) = 0;

    // Input reports lost on a reader that fell behind.
    virtual std::size_t overflowed() const = 0;
    // From the next appearance on, the report descriptor announces reports
    // shorter than those the module sends (a fault for hosts to survive).
    // False where the face has no descriptor of its own to lie with.
    virtual bool setLyingDescriptor(bool /*lying*/) { return false; }

    // The answers to one request, and the mode switch that follows them, leave
    // once the latency is up.
    void queueAnswers(std::vector<Bytes> answers, std::optional<SwitchRequest> switchRequest);
    // The module goes away at the next firing; nothing queued before leaves.
    void vanishSoon();
    // Sends what is due. When a mode switch came due the face has disappeared
    // and the switch is returned for its owner to bring the module back.
    std::optional<SwitchRequest> fireDue(Clock::time_point now);
    std::optional<Clock::time_point> nextDue() const;

protected:
    explicit DeviceFace(std::chrono::microseconds latency) : latency_(latency) {}
    void dropQueued() { outgoing_.clear(); }
    // The module is about to vanish: a transfer still open is never completed.
    bool vanishing() const { return !outgoing_.empty() && outgoing_.front().vanish; }

private:
    struct Outgoing {
        Clock::time_point due;
        Bytes report;
        std::optional<SwitchRequest> switchRequest;
        bool vanish = false;  // the module goes away at this moment
    };

    const std::chrono::microseconds latency_;
    std::deque<Outgoing> outgoing_;
};

}  // namespace zel::sim
