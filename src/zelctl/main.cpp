// zelctl: the display module from the shell, through zelhost's line protocol.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/DebugLog.h"
#include "zelctl/CtlCommands.h"
#include "zelctl/CtlOptions.h"

int main(int argc, char** argv) {
    using namespace zel::ctl;
    const char* zelhost = std::getenv("ZELHOST");
    ParsedRequest parsed = parseRequest(std::vector<std::string>(argv + 1, argv + argc),
                                        zelhost != nullptr ? std::optional<std::string>(zelhost) : std::nullopt);
    if (parsed.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (parsed.version) {
        std::fputs("zelctl 1.0.0\n", stdout);
        return kExitOk;
    }
    if (!parsed.request) {
        // The error and where to look: the whole usage would bury the one line that matters.
        std::fprintf(stderr, "zelctl: %s\nTry 'zelctl --help' for the commands and options.\n", parsed.error.c_str());
        return kExitUsage;
    }
    // Standard output carries results that scripts read: anything the shared
    // code logs goes to standard error.
    zel::DebugLog::setChannel([](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    });
    // SIGPIPE keeps its default, unlike in the servers: the socket's own
    // writes never raise it, and `zelctl watch | head -n 1` ends zelctl when
    // head has what it wants.
    return runRequest(*parsed.request);
}
