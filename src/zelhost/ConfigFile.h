#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelhost/HostOptions.h"

namespace zel {

// Read when it exists and no --config names another file.
inline constexpr char kDefaultConfigFile[] = "/etc/zelcor/zelhost.conf";

struct ConfigEntry {
    std::string name;
    std::string value;
    int line = 0;
};

struct ConfigText {
    std::vector<ConfigEntry> entries;
    std::string error;  // "FILE:LINE: why" when a line is not `name = value`
    // "FILE:LINE: NAME replaces the value given on line N", for each key given again.
    std::vector<std::string> replacements;
};

// The `name = value` lines of a configuration file. A line whose first
// non-blank character is '#' is a comment, so a value (a password) may hold
// '#'; blank lines are skipped. Blanks around name and value go, and a value
// in double quotes loses them (to keep blanks at its ends). A UTF-8 byte
// order mark at the start is skipped. A key given again replaces the value
// of the earlier line (http-host adds a name instead).
ConfigText readConfigText(std::string_view text, const std::string& fileName);

struct HostOptionsLoad {
    std::optional<HostOptions> options;  // empty when zelhost cannot start with them
    std::string error;                   // why, for the user
    bool usageError = false;             // the command line is at fault (not the file)
    // To say on standard error even when all is well: lines that start "zelhost: ".
    std::string notice;
};

// The options zelhost runs with: the configuration file (--config FILE, or
// `defaultFile` when it exists), then the command line over it. Only a
// regular file of at most 1 MiB is read (or /dev/null, which stands for no
// file). A file that holds mqtt-password is refused when its group or others
// can read or write it; with --config-origin the mode of that file decides
// instead, for a --config FILE that is a copy of it (a systemd credential).
// With --help or --version no file is read.
HostOptionsLoad loadHostOptions(const std::vector<std::string>& arguments,
                                const std::string& defaultFile = kDefaultConfigFile);

}  // namespace zel
