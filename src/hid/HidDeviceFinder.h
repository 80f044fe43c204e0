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
};

// Finds the module among the machine's hidraw interfaces, read through sysfs
// under a root directory that stands in for "/".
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
    // collect, also noting the matching nodes that were refused for permission
    // and the enumeration's failures.
    void collectInto(const HidSearchCriteria& criteria, LockedList<HidDeviceInfo>& list,
                     std::vector<std::string>* deniedNodes, std::vector<std::string>& messages);

    std::string root_;
};

}  // namespace zel
