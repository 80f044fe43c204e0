#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "hid/HidDeviceInfo.h"

namespace zel {

// Reads a HID report descriptor the way the platform's capability query does:
// usage page and usage of the first top-level collection, and for input, output
// and feature reports the largest report in bytes plus one byte for the report
// id (0 when the descriptor declares no report of that kind). Empty when the
// descriptor is malformed (a truncated item, a pop without push, report id 0,
// collections that do not balance).
std::optional<HidCapabilities> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace zel
