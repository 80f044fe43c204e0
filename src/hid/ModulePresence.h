#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/HidDeviceFinder.h"
#include "hid/ServedModule.h"
#include "hid/UniqueFd.h"

namespace zel {

// Waits for the module without looking at intervals: the kernel tells when a
// hidraw node appears in the device folder (/dev, or ROOT/dev for the virtual
// module), and when udev changes a node's permissions a moment later. Each such
// notice leads to one look through the finder (sysfs only; only a matching node
// is opened), and the look's pick follows ServedModule, so a server is offered
// back its own module only (not with `device` set in the criteria: that node
// alone is looked at, as the user said).
//
// A node that refuses its open for lack of permission right after it appeared is
// tried again when its permissions change; the hint about the udev rule is said
// only once it has stayed unreadable for the permission grace (2 s).
//
// How a server uses it (zelhost's worker; zelburn's reconnect with a deadline):
//   ModulePresence presence(criteria, root);
//   HidSelection first = presence.lookNow();          // at start, without waiting
//   ... open first.device, then presence.served(*device);
//   // the port's reader saw the module go (hang-up, ENODEV, EIO):
//   WaitResult back = presence.waitForModule(print);  // blocks; no timer runs
//   ... reopen back.device, presence.served(*device) again;
//   // from the thread that ends the program:
//   presence.shutDown();                              // the wait returns ShutDown at once
//
// lookNow, waitForModule and served belong to one thread at a time; shutDown
// may be called from any thread, also before or during a wait.
class ModulePresence {
public:
    using Clock = std::chrono::steady_clock;
    // Receives the lines that say why the module is not there yet, each line
    // once per wait (without line ends), as the situation changes.
    using Say = std::function<void(const std::vector<std::string>& lines)>;

    static constexpr std::chrono::milliseconds kPermissionGrace{2000};

    enum class WaitEnd { Found, ShutDown, Deadline, Failed };
    struct WaitResult {
        WaitEnd end = WaitEnd::ShutDown;
        std::unique_ptr<HidDeviceInfo> device;  // with Found: the module, not yet opened
        std::string failure;                    // with Failed: why (also said)
    };

    // Looks under `root` (empty: $ZELCOR_HID_ROOT at every look, or /).
    explicit ModulePresence(HidSearchCriteria criteria, std::string root = {},
                            std::chrono::milliseconds permissionGrace = kPermissionGrace);
    ~ModulePresence();
    ModulePresence(const ModulePresence&) = delete;
    ModulePresence& operator=(const ModulePresence&) = delete;

    // False when the shut-down signal could not be made; error() says why.
    bool ok() const { return stop_.valid(); }
    const std::string& error() const { return error_; }

    // One look at once: the module, or nothing and every line that says why
    // (the permission hints included, without grace).
    HidSelection lookNow();

    // Blocks until the module is there (Found), shutDown is called (ShutDown),
    // `deadline` passes (Deadline), or the device folder cannot be watched (Failed).
    WaitResult waitForModule(const Say& say, std::optional<Clock::time_point> deadline = std::nullopt);

    // The module opened and now served: later looks offer this one back.
    void served(const HidDeviceInfo& module);

    // Ends the wait in progress and every later one at once.
    void shutDown();

private:
    enum class Wake { Changed, Timer, Stop, Failed };

    HidSelection pick();
    // Blocks until something in the watched folder concerns a node, `wakeAt`
    // passes, or shut-down.
    Wake waitForChange(int inotify, int watch, std::optional<Clock::time_point> wakeAt, std::string& failure);
    bool concernsNode(const std::string& name) const;

    const HidSearchCriteria criteria_;
    const std::string root_;
    const std::chrono::milliseconds permissionGrace_;
    HidDeviceFinder finder_;
    ServedModule servedModule_;
    UniqueFd stop_;
    std::atomic<bool> stopping_{false};
    std::string error_;
};

}  // namespace zel
