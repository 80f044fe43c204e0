#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid/HidDeviceInfo.h"
#include "hid/HidPort.h"
#include "runtime/LockedList.h"

namespace zel {

struct HidSearchCriteria {
    std::string manufacturer;
    std::string product;
    std::string flasherProduct;
    std::uint16_t vendorId = 0;
    // Only this interface: a hidraw node ("/dev/hidraw3", or a link to one) or
    // its sysfs name ("hidraw3"). Empty: any.
    std::string device;
};

// What a search found: the one module, or nothing and the lines that say why.
struct HidSelection {
    std::unique_ptr<HidDeviceInfo> device;
    std::vector<std::string> messages;  // each without its line end
    // The matching nodes refused for lack of permission, when nothing was selected
    // (choose and select already name each in a message; see permissionHint).
    std::vector<std::string> deniedNodes;
};

// One interface that passed the filter, and how its probe open went.
struct HidCandidate {
    std::unique_ptr<HidDeviceInfo> device;
    int openError = 0;  // errno of the probe open, 0 when the node opened

    bool openable() const { return openError == 0; }
    bool denied() const;  // refused for lack of permission
};

// Every interface that passed the filter, in the kernel's order, and the lines
// that say why the enumeration ended early (each without its line end).
struct HidSurvey {
    std::vector<HidCandidate> matching;
    std::vector<std::string> messages;
};

// The selection rule of a plain search: exactly one openable candidate, or
// nothing and the lines that say why. The permission hints are left to the caller.
HidSelection selectOnlyCandidate(HidSurvey survey);

// Finds the module among the machine's hidraw interfaces, read through sysfs
// under a root directory that stands in for "/". An interface is known by what
// sysfs says of it (ids, USB strings, report descriptor); only one whose
// identity matches is opened, so a keyboard, a mouse or a UPS is never touched.
class HidDeviceFinder {
public:
    // Searches under `root`; when it is empty, under $ZELCOR_HID_ROOT (read at
    // every search), or / when that is unset.
    explicit HidDeviceFinder(std::string root = {});
    virtual ~HidDeviceFinder() = default;

    // Exactly one matching interface, or null after a message on standard output.
    std::unique_ptr<HidDeviceInfo> select(const std::string& manufacturer, const std::string& product,
                                          const std::string& flasherProduct, std::uint16_t vendorId);
    std::unique_ptr<HidDeviceInfo> select(const HidSearchCriteria& criteria);
    // The same search without printing: the caller decides whether to show the messages.
    HidSelection choose(const HidSearchCriteria& criteria);
    // Every matching interface, each probed with one open; the rules that pick
    // one of them are the caller's (selectOnlyCandidate, ServedModule).
    HidSurvey survey(const HidSearchCriteria& criteria);
    // Prints the messages of a search on standard output.
    static void printMessages(const std::vector<std::string>& messages);
    // Creates the port for the interface; the port opens it at once.
    std::unique_ptr<HidPort> open(std::unique_ptr<HidDeviceInfo> device);
    // Appends every present interface that passes the filter (the list then owns nothing:
    // the caller deletes the records).
    void collect(const HidSearchCriteria& criteria, LockedList<HidDeviceInfo>& list);

    // The line select prints for a matching node that could not be opened for lack
    // of permission, when no module was selected.
    static std::string permissionHint(const std::string& node);

private:
    std::string root_;
};

}  // namespace zel
