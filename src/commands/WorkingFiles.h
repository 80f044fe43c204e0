#pragma once

#include <string>

namespace zel {

// The private folder of the EEPROM commands' working files ("ieprom.hex" and
// the others). A daemon's current folder may be "/" or shared, and two
// servers on one machine must not meet there, so each process makes its own
// folder (mode 0700) under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, and
// removes it with its files when it ends.
class WorkingFiles {
public:
    // The folder, made on the first call; empty when it could not be made.
    static const std::string& directory();
    // `name` inside the folder; empty (a path nothing can be made at) without a folder.
    static std::string path(const char* name);
};

}  // namespace zel
