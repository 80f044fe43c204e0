/*
 * Finds the window program and turns the running process into it. The candidate paths are built
 * from the process's own executable and tried in order with execv, which comes back only on
 * failure.
 */
#include "zelburn/WindowLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "zelburn/CommandRunner.h"

namespace zel {

bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as absent.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::vector<std::string> windowProgramCandidates(const std::string& programPath, const std::string& relativeFolder) {
    std::filesystem::path folder = std::filesystem::path(programPath).parent_path();
    std::vector<std::string> candidates;
    if (!relativeFolder.empty()) {
        // With /opt/bin/zelburn and ../libexec/zelburn this gives
        // /opt/libexec/zelburn/zelburn-window; the second candidate is /opt/bin/zelburn-window.
        candidates.push_back((folder / relativeFolder / kWindowProgramName).lexically_normal().string());
    }
    std::string beside = (folder / kWindowProgramName).lexically_normal().string();
    // A relative folder of "." normalises to the same path, which is then not tried twice.
    if (candidates.empty() || candidates.front() != beside) candidates.push_back(beside);
    return candidates;
}

int execWindowProgram(char** argv, const std::string& relativeFolder) {
    // The running program's own file, wherever it was started from (PATH, a link).
    std::error_code failure;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        std::fprintf(stderr, "zelburn: cannot find its own program file: %s\n", failure.message().c_str());
        return kExitFailed;
    }
    int lastError = ENOENT;
    std::string lastTried;
    for (const std::string& candidate : windowProgramCandidates(self.string(), relativeFolder)) {
        ::execv(candidate.c_str(), argv);
        // errno is saved first, since the string copy below may change it. Only ENOENT lets the
        // loop go on.
        lastError = errno;
        lastTried = candidate;
        if (lastError != ENOENT) break;  // present but not startable: say so rather than look further
    }
    std::fprintf(stderr, "zelburn: cannot start the window program %s: %s\n", lastTried.c_str(),
                 std::generic_category().message(lastError).c_str());
    return kExitFailed;
}

}  // namespace zel
