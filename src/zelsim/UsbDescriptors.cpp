/*
 * Builds the module's USB descriptors byte by byte and answers the control requests that need no
 * report traffic. standardRequestAnswer sorts a request by direction, type and code; a
 * GET_DESCRIPTOR goes on through descriptorAnswer to one of the builders, and the result is cut to
 * the length the host asked for. The functions keep no state between calls, so a caller has to
 * pass the same mode and shape throughout one enumeration for the descriptors to agree with each
 * other.
 */
#include "zelsim/UsbDescriptors.h"

#include <algorithm>

#include "report/ReportIds.h"
#include "zelsim/ModuleIdentity.h"

namespace zel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Descriptor types: they stand in the second byte of a descriptor and in the high byte of a
// GET_DESCRIPTOR request's value.
constexpr std::uint8_t kDeviceType = 0x01;
constexpr std::uint8_t kConfigurationType = 0x02;
constexpr std::uint8_t kStringType = 0x03;
constexpr std::uint8_t kInterfaceType = 0x04;
constexpr std::uint8_t kEndpointType = 0x05;
constexpr std::uint8_t kHidType = 0x21;
constexpr std::uint8_t kReportType = 0x22;

// Standard and class requests number their codes separately, so a code means something only
// together with the type bits: 0x0A is SET_IDLE as a class request but GET_INTERFACE as a standard
// one.
constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kHidGetIdle = 0x02;
constexpr std::uint8_t kHidSetIdle = 0x0A;

// Fields of the request type byte. For 0xA1, the direction bit is set (device to host) and 0xA1 &
// 0x60 gives 0x20, a class request.
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeClass = 0x20;

constexpr std::uint8_t kInterruptTransfer = 0x03;
constexpr std::uint8_t kHidClass = 0x03;
constexpr std::uint16_t kEnglishUs = 0x0409;
// Where the report count of the payload sits in the module's report descriptor.
constexpr std::size_t kReportCountItem = 14;
// The HID short item Report Count with one byte of data, so the count itself is the byte after it.
constexpr std::uint8_t kReportCount8 = 0x95;

// USB sends 16-bit fields low byte first: 0x0409 goes out as 09 04.
std::uint8_t low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t high(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

Bytes endpointDescriptor(std::uint8_t address) {
    return {7, kEndpointType, address, kInterruptTransfer, low(kInterruptPacketSize), high(kInterruptPacketSize),
            kInterruptIntervalMs};
}

// Each character becomes a UTF-16LE unit with a zero high byte, which suits ASCII text. The length
// counts the two header bytes too: 5 characters give 12. It has to fit one byte, which limits the
// text to 126 characters.
Bytes stringDescriptor(const std::string& text) {
    Bytes descriptor = {static_cast<std::uint8_t>(2 + 2 * text.size()), kStringType};
    for (char c : text) descriptor.insert(descriptor.end(), {static_cast<std::uint8_t>(c), 0});
    return descriptor;
}

// The index in the low byte matters for strings alone; the language a host names in setup.index is
// not looked at.
std::optional<Bytes> descriptorAnswer(Mode mode, const UsbShape& shape, const UsbSetup& setup) {
    const std::uint8_t type = high(setup.value);
    const std::uint8_t index = low(setup.value);
    switch (type) {
        case kDeviceType: return usbDeviceDescriptor(mode);
        case kConfigurationType: return usbConfigurationDescriptor(mode, shape);
        case kStringType: return usbStringDescriptor(mode, index);
        case kHidType: return usbHidDescriptor(mode, shape);
        case kReportType: return usbReportDescriptor(mode, shape);
        default: return std::nullopt;  // a device qualifier among them: full speed only
    }
}

}  // namespace

Bytes usbDeviceDescriptor(Mode mode) {
    const std::uint16_t product = mode == Mode::Keyboard ? kKeyboardProductId : kFlasherProductId;
    return {18,  kDeviceType, 0x00, 0x02,  // USB 2.0
            0,   0,           0,           // the class is the interface's
            kControlPacketSize, low(kModuleVendorId), high(kModuleVendorId), low(product), high(product),
            low(kDeviceVersionBcd), high(kDeviceVersionBcd),
            1,   2,           0,           // manufacturer, product, no serial number
            1};
}

// The fault changes one byte, the count after the Report Count item, so a count of 64 would be
// announced as 56. The descriptor keeps its size, and the length in the HID descriptor stays true.
// If the item is not at the expected place, the descriptor goes out unchanged.
Bytes usbReportDescriptor(Mode mode, const UsbShape& shape) {
    Bytes descriptor = moduleReportDescriptor(mode);
    if (shape.lyingDescriptor && descriptor.size() > kReportCountItem + 1 &&
        descriptor[kReportCountItem] == kReportCount8) {
        descriptor[kReportCountItem + 1] = static_cast<std::uint8_t>(descriptor[kReportCountItem + 1] - kUnderstatedBytes);
    }
    return descriptor;
}

// The length comes from the report descriptor as built, because the host uses it to ask for that
// descriptor.
Bytes usbHidDescriptor(Mode mode, const UsbShape& shape) {
    const auto length = static_cast<std::uint16_t>(usbReportDescriptor(mode, shape).size());
    return {9, kHidType, 0x11, 0x01,  // HID 1.11
            0,                        // no country
            1, kReportType, low(length), high(length)};
}

// The HID descriptor has to stand between the interface and its endpoints, where hosts look for
// it. The endpoint count in the interface must match the endpoint descriptors appended below.
Bytes usbConfigurationDescriptor(Mode mode, const UsbShape& shape) {
    const std::uint8_t endpoints = shape.outEndpoint ? 2 : 1;
    Bytes interface = {9, kInterfaceType, 0, 0, endpoints, kHidClass, 0, 0, 0};  // no boot protocol
    Bytes body = interface;
    Bytes hid = usbHidDescriptor(mode, shape);
    body.insert(body.end(), hid.begin(), hid.end());
    Bytes in = endpointDescriptor(kInterruptInEndpoint);
    body.insert(body.end(), in.begin(), in.end());
    if (shape.outEndpoint) {
        Bytes out = endpointDescriptor(kInterruptOutEndpoint);
        body.insert(body.end(), out.begin(), out.end());
    }
    // The total covers this header and all that follows: 9 + 9 + 9 + 7 = 34 bytes with the IN
    // endpoint alone, 41 with both.
    const auto total = static_cast<std::uint16_t>(9 + body.size());
    const Bytes header = {9, kConfigurationType, low(total), high(total), 1,  // one interface
                          1,                                                  // configuration value
                          0, 0x80,                                            // bus powered
                          50};                                                // 100 mA
    // Copied into a buffer of its final size: GCC 12 at -O3 takes growing the
    // nine-byte header in place for an overflow (-Warray-bounds).
    Bytes descriptor(total);
    auto next = std::copy(header.begin(), header.end(), descriptor.begin());
    std::copy(body.begin(), body.end(), next);
    return descriptor;
}

// The indexes are those usbDeviceDescriptor names for manufacturer and product.
std::optional<Bytes> usbStringDescriptor(Mode mode, std::uint8_t index) {
    switch (index) {
        case 0: return Bytes{4, kStringType, low(kEnglishUs), high(kEnglishUs)};
        case 1: return stringDescriptor(kModuleManufacturer);
        case 2: return stringDescriptor(mode == Mode::Keyboard ? kKeyboardProduct : kFlasherProduct);
        default: return std::nullopt;
    }
}

// An empty answer and no answer differ: empty means the request was accepted without data, nullopt
// makes the caller stall.
std::optional<Bytes> standardRequestAnswer(Mode mode, const UsbShape& shape, const UsbSetup& setup) {
    const bool in = (setup.requestType & kDirectionIn) != 0;
    const std::uint8_t type = setup.requestType & kTypeMask;
    std::optional<Bytes> answer;
    if (type == kTypeStandard && in && setup.request == kGetDescriptor) {
        answer = descriptorAnswer(mode, shape, setup);
    } else if (type == kTypeStandard && in && setup.request == kGetStatus) {
        // Neither self-powered nor remote wakeup, in line with the bus-powered configuration; for
        // an endpoint, not halted.
        answer = Bytes{0, 0};
    } else if ((type == kTypeStandard && !in && (setup.request == kClearFeature || setup.request == kSetFeature)) ||
               (type == kTypeClass && !in && setup.request == kHidSetIdle)) {
        answer = Bytes{};  // taken, nothing to send back
    } else if (type == kTypeClass && in && setup.request == kHidGetIdle) {
        // Zero means a report is sent only on change. A rate given with SET_IDLE is not stored, so
        // it does not show up here.
        answer = Bytes{0};
    }
    // A host commonly asks for the first 9 bytes of the configuration, reads the total from them
    // and asks again for the whole. A shorter answer is not padded.
    if (answer && answer->size() > setup.length) answer->resize(setup.length);
    return answer;
}

}  // namespace zel::sim
