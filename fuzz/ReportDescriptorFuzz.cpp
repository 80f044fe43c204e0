// The HID report descriptor parser on arbitrary descriptors (a descriptor
// comes from whatever device is plugged in). Besides surviving it, a parse
// must not depend on anything but the bytes: the same descriptor in a copy
// parses the same.

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "hid/ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<zel::HidCapabilities> caps = zel::parseReportDescriptor({data, size});
    // An exact-size copy, so that a read past the end is caught at its first byte.
    std::vector<std::uint8_t> copy(data, data + size);
    std::optional<zel::HidCapabilities> again = zel::parseReportDescriptor(copy);
    zel::fuzz::check(caps.has_value() == again.has_value(), "two parses of one descriptor differ");
    if (caps) {
        zel::fuzz::check(caps->inputReportLength == again->inputReportLength &&
                             caps->outputReportLength == again->outputReportLength &&
                             caps->featureReportLength == again->featureReportLength &&
                             caps->usage == again->usage && caps->usagePage == again->usagePage,
                         "two parses of one descriptor differ");
    }
    return 0;
}
