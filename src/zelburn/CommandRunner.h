#pragma once

#include <cstdio>

#include "zelburn/CommandLine.h"
#include "zelburn/ModuleConnection.h"

namespace zel {

// Exit statuses of a command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoModule = 3;

// Runs one command of the command line through the flasher's own flows, with
// the answers the window's dialogs would get taken from the options. Results go
// to `out`, failures and the progress bar to `err`; nothing needs a display and
// no TCP server is started. Returns the exit status.
int runCommand(const ParsedCommandLine& line, ModuleConnector& connector, std::FILE* out, std::FILE* err);

}  // namespace zel
