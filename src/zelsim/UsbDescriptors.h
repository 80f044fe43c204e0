#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zelsim/ModuleModel.h"

namespace zel::sim {

// How the module's USB side is built, and the deliberate faults it can show.
struct UsbShape {
    // Without it the interface has only its interrupt IN endpoint, and a host
    // writes output reports with SET_REPORT on the control endpoint.
    bool outEndpoint = true;
    // The report descriptor announces reports kUnderstatedBytes shorter than
    // those the module sends and takes (a fault for the host to survive).
    bool lyingDescriptor = false;
};

// The endpoints and their shape, shared by the descriptors and by what the
// module tells the other side of the redirection about them.
constexpr std::uint8_t kInterruptInEndpoint = 0x81;
constexpr std::uint8_t kInterruptOutEndpoint = 0x02;
constexpr std::uint16_t kInterruptPacketSize = 64;
constexpr std::uint8_t kInterruptIntervalMs = 1;
constexpr std::uint8_t kControlPacketSize = 8;
constexpr std::uint16_t kDeviceVersionBcd = 0x0100;
constexpr std::uint8_t kUnderstatedBytes = 8;

// The descriptors of the module in a mode, as GET_DESCRIPTOR returns them.
std::vector<std::uint8_t> usbDeviceDescriptor(Mode mode);
std::vector<std::uint8_t> usbConfigurationDescriptor(Mode mode, const UsbShape& shape);
std::vector<std::uint8_t> usbHidDescriptor(Mode mode, const UsbShape& shape);
std::vector<std::uint8_t> usbReportDescriptor(Mode mode, const UsbShape& shape);
// String 0 is the language list; 1 the manufacturer, 2 the product. The module
// has no serial number. Nothing for another index.
std::optional<std::vector<std::uint8_t>> usbStringDescriptor(Mode mode, std::uint8_t index);

// One control request of the setup stage.
struct UsbSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

// The answer of a control request the module serves by itself: the data of an
// IN request (cut to the asked length), or nothing (a stall) when the module
// does not know the request. Requests that carry reports (GET_REPORT,
// SET_REPORT) and the configuration are its owner's business.
std::optional<std::vector<std::uint8_t>> standardRequestAnswer(Mode mode, const UsbShape& shape,
                                                               const UsbSetup& setup);

// The HID class requests.
constexpr std::uint8_t kHidGetReport = 0x01;
constexpr std::uint8_t kHidSetReport = 0x09;
constexpr std::uint8_t kHidReportTypeInput = 1;
constexpr std::uint8_t kHidReportTypeOutput = 2;

}  // namespace zel::sim
