#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/SysfsLayout.h"
#include "zelsim/ModuleModel.h"

namespace zel::sim {

// The report descriptor the module presents in a mode: a vendor-defined
// application collection declaring each input and output report id of the mode,
// every one as long as the mode's report (24 or 37 bytes with the id).
std::vector<std::uint8_t> moduleReportDescriptor(Mode mode);

// The report ids the module declares in a mode.
std::vector<std::uint8_t> inputReportIds(Mode mode);
std::vector<std::uint8_t> outputReportIds(Mode mode);

// The sysfs entry the kernel would show for the module in a mode; `sequence`
// is the kernel's running number of HID devices, which grows at each enumeration.
// `slot` places it: hidraw<slot> on USB port 1-<slot+1>.
SysfsHidInterface moduleInterface(Mode mode, std::uint32_t sequence, unsigned slot = 0);
// Where slot N's interface and control socket are: its hidraw and USB port names,
// and "/control" (slot 0) or "/controlN" under the root.
SysfsHidInterface slotInterface(unsigned slot);
std::string controlName(unsigned slot);

// The input reports the module can be made to send: a key press, received
// infrared codes (at most kMostIrCodes; nothing when more), and any report of
// 1 to kLongestSentReport bytes.
constexpr std::size_t kMostIrCodes = 22;
constexpr std::size_t kLongestSentReport = 256;
std::vector<std::uint8_t> keyReport(std::uint8_t key1, std::uint8_t key2);
std::optional<std::vector<std::uint8_t>> irReport(std::span<const std::uint8_t> codes);

}  // namespace zel::sim
