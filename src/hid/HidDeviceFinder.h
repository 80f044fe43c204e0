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
    // Creates the port for the interface; the port opens it at once.
    std::unique_ptr<HidPort> open(std::unique_ptr<HidDeviceInfo> device);
    // Appends every present interface that passes the filter (the list then owns nothing:
    // the caller deletes the records).
    void collect(const HidSearchCriteria& criteria, LockedList<HidDeviceInfo>& list);

    // The line select prints for a matching node that could not be opened for lack
    // of permission, when no module was selected.
    static std::string permissionHint(const std::string& node);

private:
    // collect, also noting the matching nodes that were refused for permission.
    void collectInto(const HidSearchCriteria& criteria, LockedList<HidDeviceInfo>& list,
                     std::vector<std::string>* deniedNodes);

    std::string root_;
};

}  // namespace zel
