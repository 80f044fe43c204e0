#pragma once

#include <string>
#include <string_view>

namespace zel {

// The directory that stands in for "/" during discovery: $ZELCOR_HID_ROOT, or "/"
// when unset or empty. Read afresh at every call.
std::string hidRoot();

// Joins an absolute system path ("/sys/class/hidraw") under a root. Empty when the
// path is not a plain relative walk downwards (a ".." component), so a name read
// from sysfs can never lead outside the root.
std::string pathUnderRoot(const std::string& root, std::string_view systemPath);

}  // namespace zel
