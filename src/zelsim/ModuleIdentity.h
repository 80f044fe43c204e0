#pragma once

#include <cstdint>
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

}  // namespace zel::sim
