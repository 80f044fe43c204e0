#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hid/HidDeviceFinder.h"
#include "hid/HidDeviceInfo.h"

namespace zel {

// What tells one module from another: its serial number where it has one,
// else its place on the USB bus, else (not on USB) its node.
struct ModuleIdentity {
    std::string serialNumber;
    std::string usbPath;
    std::string devicePath;

    static ModuleIdentity of(const HidDeviceInfo& device);
    // Two serial numbers decide alone: a module in flasher mode may present
    // none, so without two of them the place decides.
    bool sameModule(const ModuleIdentity& other) const;
    // Two different serial numbers: certainly two modules.
    bool provablyOther(const ModuleIdentity& other) const;
    // "serial X" or "USB port 1-2" (or the node), printable.
    std::string describe() const;
};

// A server stays with its own module. Once a module is served, a look after
// its loss offers that module back (by its identity, whatever node number it
// comes back under) and never another one that was plugged in already.
// The one exception: a module that appeared after the loss, when it is the only
// one that did and cannot be told apart from the served one (the same module
// moved to another port) is taken instead, with a log line that says so.
//
// Fed with what the finder sees; holds no descriptor and does no I/O but that
// log line. Not thread-safe: the thread that looks for the module owns it.
class ServedModule {
public:
    // The module now served (the first one, or the one taken back).
    void serve(const HidDeviceInfo& module);
    // Forgets it: the next picks follow the plain rule again.
    void forget();
    bool serving() const { return served_.has_value(); }

    // Picks from what one look found. Before any module is served this is the
    // plain rule (exactly one). After that, the first look takes every other
    // module it sees as plugged in before the loss.
    HidSelection pick(HidSurvey survey);

private:
    HidSelection pickAfterLoss(HidSurvey survey);
    bool pluggedInBefore(const ModuleIdentity& identity) const;

    std::optional<ModuleIdentity> served_;
    // The other modules present at the first look after the loss; nullopt until then.
    std::optional<std::vector<ModuleIdentity>> before_;
};

}  // namespace zel
