#pragma once

#include <string>

#include "hid/UniqueFd.h"

namespace zel {

// A device path opened for reading and writing whole reports.
struct OpenedHidDevice {
    UniqueFd fd;
    bool isSocket = false;  // a Unix seqpacket socket (the virtual module), else a hidraw node
    int error = 0;          // errno when fd is not valid
};

// Opens a hidraw character device read-write, or connects to a Unix seqpacket
// socket at that path. Anything else is refused with ENODEV.
OpenedHidDevice openHidDevice(const std::string& path);

}  // namespace zel
