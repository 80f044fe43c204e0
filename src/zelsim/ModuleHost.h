#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zelsim/DeviceEndpoint.h"
#include "zelsim/ModuleModel.h"

namespace zel::sim {

// The virtual module, presented under a root directory the way the kernel shows
// a plugged-in module: the sysfs entries of its hidraw interface under ROOT/sys,
// the interface itself as a Unix seqpacket socket at ROOT/dev/hidraw0 (one report
// per packet), and a line-oriented control socket at ROOT/control. It serves both
// sockets on its own thread from construction until destruction, which removes
// everything it created.
//
// Each C++ call below does what the control command of the same name does and is
// safe to call from any thread (also from a report listener).
// Makes the face through which the module meets the machine, given the answers'
// latency; none means the sockets and sysfs entries under the root.
using FaceMaker = std::function<std::unique_ptr<DeviceFace>(std::chrono::microseconds latency)>;

class ModuleHost {
public:
    // `slot` tells several modules under one root apart: slot N is ROOT/dev/hidrawN
    // on USB port 1-(N+1), with its control socket at ROOT/control (slot 0) or ROOT/controlN.
    // With `makeFace`, the module meets the machine through another face (a USB
    // device of a virtual machine) instead of the sysfs entries and the node;
    // the control socket stays.
    ModuleHost(std::string root, Mode mode, std::uint32_t latencyUs = 0, unsigned slot = 0,
               const FaceMaker& makeFace = {});
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // False when the module could not be presented; error() says why.
    bool ok() const;
    const std::string& error() const;

    const std::string& root() const;
    std::string devicePath() const;   // ROOT/dev/hidraw0, or where the module was plugged in last
    std::string controlPath() const;  // ROOT/control

    // Input reports to every open connection. False when the module is unplugged,
    // or (key, ir) not in keyboard mode, or the arguments do not fit a report.
    bool sendKey(std::uint8_t key1, std::uint8_t key2);
    bool sendIr(std::span<const std::uint8_t> codes);  // at most 22 codes
    bool sendReport(std::span<const std::uint8_t> report);  // exactly these bytes (1 to 256)

    ModuleState state();
    std::optional<std::vector<std::uint8_t>> peek(Memory memory, std::size_t address, std::size_t length);
    bool poke(Memory memory, std::size_t address, std::span<const std::uint8_t> bytes);
    // The last `count` reports received, oldest first, as they arrived.
    std::vector<std::vector<std::uint8_t>> history(std::size_t count);

    // Muted, the module still receives, records and carries out reports (a mode
    // switch included) but sends no answer.
    void setMuted(bool muted);
    // Disappear (connections closed, sysfs entries and socket removed) and come
    // back; switchMode comes back at once in the given mode. False when already so.
    bool unplug();
    // Unplug the moment the report number `total` (counted since construction)
    // has arrived: that report is carried out but not answered, and no answer
    // still on its way leaves. Unplugs at once when that many have arrived.
    bool unplugAfter(std::size_t total);
    // Plugs in at the slot's place, or where `place` says (another node number, another
    // USB port, a node that cannot be opened until setNodePermissions).
    bool plug(const PlugPlace& place = {});
    // Changes the permissions of the present node, as udev does a moment after it appears.
    bool setNodePermissions(unsigned permissions);
    bool switchMode(Mode mode);
    bool present();
    Mode mode();

    // Reports received since construction, and waits on that count and on the
    // module's presence, for tests that must not sleep.
    std::size_t reportsReceived() const;
    bool waitForReports(std::size_t total, std::chrono::milliseconds timeout);
    bool waitForPresence(Mode mode, std::chrono::milliseconds timeout);

    // One control command; returns its reply line without the line end.
    std::string execute(const std::string& line);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zel::sim
