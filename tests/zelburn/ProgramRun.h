#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Conditions.h"

namespace zel::burn_test {

struct ProgramRun {
    int status = -1;     // -1: still running after the limit (then killed)
    std::string output;  // standard output and standard error together
};

// Runs a shell command line in `folder` with standard error joined to
// standard output, and waits for its end. `environment` as for ChildProcess.
inline ProgramRun runShell(const std::string& folder, const std::string& command,
                           const std::vector<std::string>& environment = {},
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
    test::ChildProcess child("/bin/sh", {"-c", "cd \"$0\" && { " + command + "; } 2>&1", folder}, environment);
    ProgramRun run;
    if (!child.started()) {
        run.output = child.error();
        return run;
    }
    std::optional<int> status = child.wait(limit * test::kSlowdown);
    child.waitForLine("\x1f", std::chrono::seconds(5));  // matches nothing: returns once the output has ended
    run.status = status.value_or(-1);
    run.output = child.output();
    return run;
}

// `zelburn` with these arguments, finding the module under `hidRoot`, without a display.
inline ProgramRun runZelburn(const std::string& folder, const std::string& hidRoot,
                             const std::vector<std::string>& arguments) {
    std::string command = "exec '" + test::programPath("zelburn") + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    return runShell(folder, command, {"ZELCOR_HID_ROOT=" + hidRoot, "DISPLAY", "WAYLAND_DISPLAY"});
}

}  // namespace zel::burn_test
