#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// One hidraw interface of a USB HID device as the kernel lays it out in sysfs:
//   sys/class/hidraw/<hidraw>          -> ../../devices/.../<usb port>/<usb port>:1.0/<hid>/hidraw/<hidraw>
//   .../hidraw/<hidraw>/uevent          DEVNAME=<hidraw>
//   .../hidraw/<hidraw>/device          -> ../../../<hid>
//   .../<hid>/uevent                    HID_ID=bbbb:vvvvvvvv:pppppppp, HID_NAME=...
//   .../<hid>/report_descriptor         the descriptor bytes
//   .../<usb port>/manufacturer, product, serial, idVendor, idProduct
// where <hid> is "BBBB:VVVV:PPPP.NNNN". Used to build such a tree under a root
// directory (the virtual module, tests); discovery reads the same layout.
struct SysfsHidInterface {
    std::string hidrawName = "hidraw0";
    std::string usbPort = "1-1";
    std::uint16_t bus = 0x0003;  // USB
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t sequence = 1;  // the kernel's running number of HID devices
    std::optional<std::string> manufacturer;  // no file when absent
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;  // also the HID device's HID_UNIQ
    std::string hidName;
    std::vector<std::uint8_t> reportDescriptor;
};

// Writes the interface's entries under `root` (creating directories as needed).
// False, with a reason in `error` when given, when something could not be written.
bool writeSysfsHidInterface(const std::string& root, const SysfsHidInterface& interface,
                            std::string* error = nullptr);

// Removes what writeSysfsHidInterface wrote for the interface's USB port, and the
// directories above it that are left empty, up to and excluding `root`.
void removeSysfsHidInterface(const std::string& root, const SysfsHidInterface& interface);

}  // namespace zel
