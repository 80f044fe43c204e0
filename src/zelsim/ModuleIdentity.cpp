/*
 * Builds what the module shows of itself when it is plugged in, and the input reports it can be
 * made to send. The id lists of a mode feed the report descriptor, and the descriptor, together
 * with the names from the slot, goes into the sysfs entry. The functions keep no state between
 * calls, so the mode, slot and sequence passed in decide the result.
 */
#include "zelsim/ModuleIdentity.h"

#include <algorithm>

#include "report/ReportIds.h"

namespace zel::sim {
namespace {

// Short items: the prefix byte carries tag, type and data size.
constexpr std::uint8_t kUsagePage16 = 0x06;
constexpr std::uint8_t kUsage8 = 0x09;
constexpr std::uint8_t kCollection8 = 0xA1;
constexpr std::uint8_t kEndCollection = 0xC0;
constexpr std::uint8_t kLogicalMinimum8 = 0x15;
// The maximum takes two data bytes because HID reads these values as signed: a single 0xFF would
// mean -1, while 0xFF 0x00 is 255.
constexpr std::uint8_t kLogicalMaximum16 = 0x26;
constexpr std::uint8_t kReportSize8 = 0x75;
constexpr std::uint8_t kReportCount8 = 0x95;
constexpr std::uint8_t kReportId8 = 0x85;
constexpr std::uint8_t kInput8 = 0x81;
constexpr std::uint8_t kOutput8 = 0x91;
constexpr std::uint8_t kDataVariableAbsolute = 0x02;
constexpr std::uint8_t kApplication = 0x01;

const std::vector<std::uint8_t> kErrorIds = {ERROR_PARAMETER_MISSING, ERROR_DATA_MISSING, ERROR_BLOCK_READONLY,
                                             ERROR_BLOCK_TOO_BIG, ERROR_SECTION_OVERFLOW};

}  // namespace

std::vector<std::uint8_t> inputReportIds(Mode mode) {
    // The error ids belong to both modes. Ids that also stand among the output ids, such as the
    // relay and exit ones, are here because the model answers those requests under the same id.
    std::vector<std::uint8_t> ids = kErrorIds;
    if (mode == Mode::Keyboard) {
        ids.insert(ids.end(), {IN_REPORT_KEY, IN_REPORT_IR, IN_REPORT_EXT_EE_DATA, IN_REPORT_INT_EE_DATA,
                               OUT_REPORT_RELAY_ONOFF, HID_REPORT_EXIT_KEYBOARD});
    } else {
        ids.insert(ids.end(), {HID_REPORT_GET_VERSION, HID_REPORT_ERASE_MEMORY, HID_REPORT_READ_MEMORY,
                               HID_REPORT_WRITE_MEMORY, HID_REPORT_EXIT_FLASHER});
    }
    return ids;
}

std::vector<std::uint8_t> outputReportIds(Mode mode) {
    if (mode == Mode::Keyboard) {
        return {OUT_REPORT_LED,         OUT_REPORT_BACKLIGHT,   OUT_REPORT_CONTRAST,     OUT_REPORT_LCD_CONTROL,
                OUT_REPORT_LCD_CLEAR,   OUT_REPORT_LCD_TEXT,    OUT_REPORT_LCD_FONT,     OUT_REPORT_EXT_EE_READ,
                OUT_REPORT_EXT_EE_WRITE, OUT_REPORT_INT_EE_READ, OUT_REPORT_INT_EE_WRITE, OUT_REPORT_RELAY_ONOFF,
                HID_REPORT_EXIT_KEYBOARD};
    }
    return {HID_REPORT_GET_VERSION, HID_REPORT_ERASE_MEMORY, HID_REPORT_READ_MEMORY, HID_REPORT_WRITE_MEMORY,
            HID_REPORT_EXIT_FLASHER};
}

std::vector<std::uint8_t> moduleReportDescriptor(Mode mode) {
    // The report count leaves out the id byte, which the descriptor declares separately: a report
    // of 24 bytes has a payload of 23.
    const auto payload =
        static_cast<std::uint8_t>((mode == Mode::Keyboard ? kKeyboardReportLength : kFlasherReportLength) - 1);
    std::vector<std::uint8_t> descriptor = {
        kUsagePage16, 0x00, 0xFF,  // vendor-defined page 0xFF00
        kUsage8, 0x01,
        kCollection8, kApplication,
        kLogicalMinimum8, 0x00,
        kLogicalMaximum16, 0xFF, 0x00,
        kReportSize8, 8,
        kReportCount8, payload,
    };
    // Size, count and logical range are global items, so setting them once above covers each
    // report. A usage is used up by the next main item and has to be repeated. With 16 bytes
    // before, 6 for each id and 1 to close, the 24 keyboard declarations make 161 bytes.
    auto declare = [&descriptor](std::uint8_t id, std::uint8_t mainItem) {
        descriptor.insert(descriptor.end(), {kReportId8, id, kUsage8, 0x01, mainItem, kDataVariableAbsolute});
    };
    for (std::uint8_t id : inputReportIds(mode)) declare(id, kInput8);
    for (std::uint8_t id : outputReportIds(mode)) declare(id, kOutput8);
    descriptor.push_back(kEndCollection);
    return descriptor;
}

SysfsHidInterface slotInterface(unsigned slot) {
    SysfsHidInterface interface;
    interface.hidrawName = "hidraw" + std::to_string(slot);
    // Port numbers start at 1 and slots at 0, so slot 2 is hidraw2 on port 1-3.
    interface.usbPort = "1-" + std::to_string(slot + 1);
    return interface;
}

std::string controlName(unsigned slot) { return slot == 0 ? "/control" : "/control" + std::to_string(slot); }

SysfsHidInterface moduleInterface(Mode mode, std::uint32_t sequence, unsigned slot) {
    SysfsHidInterface interface = slotInterface(slot);
    interface.vendorId = kModuleVendorId;
    interface.productId = mode == Mode::Keyboard ? kKeyboardProductId : kFlasherProductId;
    interface.sequence = sequence;
    interface.manufacturer = kModuleManufacturer;
    interface.product = mode == Mode::Keyboard ? kKeyboardProduct : kFlasherProduct;
    // Reads the product set just above, so that assignment has to stay first.
    interface.hidName = std::string(kModuleManufacturer) + " " + *interface.product;
    interface.reportDescriptor = moduleReportDescriptor(mode);
    return interface;
}

std::vector<std::uint8_t> keyReport(std::uint8_t key1, std::uint8_t key2) {
    std::vector<std::uint8_t> report(kKeyboardReportLength, 0);
    report[0] = IN_REPORT_KEY;
    report[1] = key1;
    report[2] = key2;
    return report;
}

std::optional<std::vector<std::uint8_t>> irReport(std::span<const std::uint8_t> codes) {
    // This limit keeps the copy inside the report: 22 codes after the id and the count take 24
    // bytes. No codes at all still give a report, with a count of 0.
    if (codes.size() > kMostIrCodes) return std::nullopt;
    std::vector<std::uint8_t> report(kKeyboardReportLength, 0);
    report[0] = IN_REPORT_IR;
    report[1] = static_cast<std::uint8_t>(codes.size());
    std::copy(codes.begin(), codes.end(), report.begin() + 2);
    return report;
}

}  // namespace zel::sim
