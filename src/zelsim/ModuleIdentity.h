#pragma once

#include <cstdint>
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
SysfsHidInterface moduleInterface(Mode mode, std::uint32_t sequence);

}  // namespace zel::sim
