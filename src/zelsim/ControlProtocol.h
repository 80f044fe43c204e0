#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zelsim/DeviceFace.h"
#include "zelsim/ModuleModel.h"

namespace zel::sim {

// Why the module did not do what it was asked ("unplugged", "already plugged",
// ...); nothing when it did.
using Refusal = std::optional<std::string>;

// The module as the control lines reach it. Each call is whole on its own and
// safe from any thread.
class ControlledModule {
public:
    virtual ~ControlledModule() = default;

    // An input report to every open connection.
    virtual Refusal sendInput(const std::vector<std::uint8_t>& report, bool keyboardOnly) = 0;
    virtual ModuleState state() = 0;
    virtual std::optional<std::vector<std::uint8_t>> peek(Memory memory, std::size_t address,
                                                          std::size_t length) = 0;
    virtual bool poke(Memory memory, std::size_t address, std::span<const std::uint8_t> bytes) = 0;
    virtual std::vector<std::vector<std::uint8_t>> history(std::size_t count) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual Refusal unplug() = 0;
    virtual Refusal unplugAfter(std::size_t total) = 0;
    virtual Refusal plug(const PlugPlace& place) = 0;
    // The present node's permissions, as udev sets them.
    virtual Refusal setNodePermissions(unsigned permissions) = 0;
    virtual Refusal switchMode(Mode mode) = 0;
    // From the next enumeration on, the report descriptor understates the reports.
    virtual Refusal setLyingDescriptor(bool lying) = 0;
    virtual std::size_t reportsReceived() const = 0;
    virtual std::size_t overflowed() = 0;
    virtual bool presentIn(Mode mode) = 0;
};

// A reply held back until its condition holds, or "error timeout" after `timeout`.
struct HeldWait {
    std::chrono::milliseconds timeout{0};
    std::optional<std::size_t> reports;  // until that many reports have arrived
    std::optional<Mode> presentIn;       // until the module is present in that mode
};

// The control commands: one text line in, calls on the module, one reply line
// out (without its line end). The waits come back as a HeldWait for the caller
// to hold the reply, so that no wait ever blocks the module.
class ControlProtocol {
public:
    explicit ControlProtocol(ControlledModule& module) : module_(module) {}

    std::variant<std::string, HeldWait> answer(const std::string& line);

    bool ready(const HeldWait& wait);
    // The reply of a wait whose condition holds.
    std::string readyReply(const HeldWait& wait);

private:
    std::string memoryCommand(const std::string& name, std::span<const std::string> arguments);
    // plug, unplug-after, switch and chmod
    std::string presenceCommand(const std::string& name, std::span<const std::string> arguments);
    std::variant<std::string, HeldWait> waitCommand(const std::string& name, std::span<const std::string> arguments);

    ControlledModule& module_;
};

}  // namespace zel::sim
