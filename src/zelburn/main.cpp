#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zelburn/CommandLine.h"
#include "zelburn/CommandRunner.h"
#include "zelburn/FlasherTexts.h"
#include "zelburn/HidModuleConnector.h"
#include "zelburn/WindowLauncher.h"
#ifdef ZEL_WITH_WINDOW
#include "zelburn/gui/FlasherApp.h"
#endif

namespace {

// A command's results go to standard output. The module search and the HEX
// reader print their own remarks on standard output too; while the command
// runs, those go to standard error, so that scripts read only results.
int runHeadless(const zel::ParsedCommandLine& line) {
    std::fflush(stdout);
    int resultFd = ::dup(STDOUT_FILENO);
    std::FILE* results = resultFd >= 0 ? ::fdopen(resultFd, "w") : nullptr;
    if (results != nullptr) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }
    zel::HidModuleConnector connector;
    int status = zel::runCommand(line, connector, results != nullptr ? results : stdout, stderr);
    std::fflush(stdout);
    if (results != nullptr) std::fclose(results);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    zel::ParsedCommandLine line = zel::parseCommandLine(words);
    if (!line.error.empty()) {
        std::fprintf(stderr, "zelburn: %s\n\n%s", line.error.c_str(), zel::usageText().c_str());
        return zel::kExitUsage;
    }
    if (line.help) {
        std::fputs(zel::usageText().c_str(), stdout);
        return zel::kExitOk;
    }
    if (line.version) {
        std::printf("%s\n", zel::flasher_text::kAboutLine);
        return zel::kExitOk;
    }
    if (line.command.kind != zel::CommandKind::None) {
        for (const std::string& word : line.skipped) std::fprintf(stderr, "zelburn: ignoring \"%s\"\n", word.c_str());
        return runHeadless(line);
    }
#if defined(ZEL_WITH_WINDOW)
    return zel::runFlasherApp(argc, argv);
#elif defined(ZEL_WINDOW_PROGRAM_FOLDER)
    // The window lives in a program of its own, so that commands never load Qt.
    if (!zel::displayAvailable()) {
        std::fputs(zel::kNoDisplayRemark, stderr);
        return zel::kExitUsage;
    }
    return zel::execWindowProgram(argv, ZEL_WINDOW_PROGRAM_FOLDER);
#else
    std::fputs("zelburn: built without its window; give a COMMAND (see --help)\n", stderr);
    return zel::kExitUsage;
#endif
}
