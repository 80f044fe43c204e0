#pragma once

#include <cstdint>
#include <string>

#include "zelburn/FlasherTexts.h"

namespace zel {

// What the command line sets before the window or a command starts.
struct FlasherSettings {
    std::string manufacturer = flasher_text::kDefaultManufacturer;
    std::string vendor = flasher_text::kDefaultVendor;  // hexadecimal text
    int port = flasher_text::kDefaultPort;
    std::uint32_t switchTimeMs = flasher_text::kDefaultSwitchTimeMs;
    std::string listenAddress = flasher_text::kDefaultListenAddress;
    int debugLevel = 0;
    bool debugLevelGiven = false;
    std::string device;      // --device: one module among several (a hidraw node or its name)
    bool quietOpen = false;  // open without writing the start-up screen (the command line)
};

}  // namespace zel
