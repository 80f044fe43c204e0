#pragma once

#include <string>
#include <vector>

namespace zel {

// The name of the program that holds the flasher window. `zelburn` itself
// carries no window code, so that a command starts without loading Qt; given no
// command, it becomes the window program in the same process (exec).
inline constexpr const char* kWindowProgramName = "zelburn-window";

inline constexpr const char* kNoDisplayRemark =
    "zelburn: no display for the window; give a COMMAND to work without one (see --help)\n";

// True when an X11 or Wayland display, or a Qt platform, is named in the environment.
bool displayAvailable();

// Where the window program may lie, tried in this order: the folder that
// `relativeFolder` names from the folder of `programPath` (the installed
// layout, e.g. ../libexec/zelburn), then the folder of `programPath` itself
// (a build tree).
std::vector<std::string> windowProgramCandidates(const std::string& programPath, const std::string& relativeFolder);

// Replaces this process with the window program, passing the arguments and the
// environment on unchanged. Returns only when no candidate could be started,
// with a remark on standard error and the exit status to end with.
int execWindowProgram(char** argv, const std::string& relativeFolder);

}  // namespace zel
