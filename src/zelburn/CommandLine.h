#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/ReportIds.h"
#include "zelburn/FlasherSettings.h"

namespace zel {

enum class CommandKind { None, Info, Write, Read, Erase, Compare, Switch };

// One operation run without the window.
struct CommandOptions {
    CommandKind kind = CommandKind::None;
    std::string file;                  // write FILE, read FILE, compare FILE2
    std::optional<std::string> file1;  // compare --file1
    std::optional<std::string> from;   // --from ADDR, as typed
    std::optional<std::string> to;     // --to ADDR, as typed
    std::optional<MemoryType> eeprom;  // --eeprom internal|external
    bool noLimit = false;
    bool verify = false;
    bool dump = false;  // --dump: write "f1.txt" and "f2.txt" into the current folder
};

struct ParsedCommandLine {
    FlasherSettings settings;
    CommandOptions command;
    bool help = false;
    bool version = false;
    std::string screenshot;            // --screenshot FILE: grab the window and end
    std::vector<std::string> skipped;  // words before a command that mean nothing here
    std::string error;                 // a usage error; empty when the line is good
};

// Reads the words after the program name. The flasher's own options ("-manuf",
// "-vendor", "-port", "-tout") take the next word whatever it looks like, and an
// option as the last word ends the reading; before a command, other options
// are skipped with the word after them, and any other word that is no command
// is a usage error. After a command word the command's own options follow,
// and anything unknown there is a usage error.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& words);

// What is wrong with a range of `kind` given as --from and --to (in the
// flasher's "x2000" form): an empty range, or for read and compare one that
// ends beyond 16 MiB. Empty when the range is good.
std::string rangeProblem(CommandKind kind, const std::string& from, const std::string& to);

// The --help text.
std::string usageText();

const char* commandName(CommandKind kind);

}  // namespace zel
