#pragma once

#include <cstdint>
#include <string>

namespace zel {

// Capabilities of an interface's top-level collection. Lengths count bytes
// per report including the report id byte.
struct HidCapabilities {
    std::uint16_t usage = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t inputReportLength = 0;
    std::uint16_t outputReportLength = 0;
    std::uint16_t featureReportLength = 0;
};

// One HID interface as the finder saw it; owned by the HidPort that opens it.
struct HidDeviceInfo {
    std::string manufacturer = "- not present -";
    std::string product = "- not present -";
    std::uint16_t vendorId = 0xFFFF;
    std::uint16_t productId = 0xFFFF;
    std::string devicePath;  // a hidraw node, or a Unix seqpacket socket
    // What tells one module from another of the same kind: the USB serial number
    // (empty when the device has none) and the USB device's place in the bus
    // topology as sysfs names it ("1-1.4"; empty when not on USB).
    std::string serialNumber;
    std::string usbPath;
    HidCapabilities capabilities;
    virtual ~HidDeviceInfo() = default;
};

}  // namespace zel
