/*
 * Turns the program's words into a ParsedCommandLine in one pass from left to right. The reader is
 * in one of two states, before or after a command word, and the command kind in the result tells
 * which; program-wide settings are tried first in both. A problem is stored as text in the result,
 * and a non-empty text ends the pass. Checks that need the whole line, such as a missing file or a
 * bad range, come last. The range check is also open to callers who learn a missing bound later.
 */
#include "zelburn/CommandLine.h"

#include <array>
#include <cstdio>
#include <utility>

#include "zelburn/Address.h"
#include "zelburn/FlasherLogic.h"

namespace zel {
namespace {

constexpr std::uint32_t kMaxPort = 65535;
constexpr std::uint32_t kMaxSwitchTimeMs = 600000;

// The one list that ties command words to kinds. commandFor searches it by word and commandName by
// kind, so a new command needs its entry here to be recognised and to be named in error messages.
constexpr std::array<std::pair<const char*, CommandKind>, 6> kCommands{{
    {"info", CommandKind::Info},
    {"write", CommandKind::Write},
    {"read", CommandKind::Read},
    {"erase", CommandKind::Erase},
    {"compare", CommandKind::Compare},
    {"switch", CommandKind::Switch},
}};

CommandKind commandFor(const std::string& word) {
    for (const auto& [name, kind] : kCommands) {
        if (word == name) return kind;
    }
    return CommandKind::None;
}

// Walks the words once and fills the caller's result. It holds references to both, so the words
// and the result must outlive it; parseCommandLine keeps it only for one expression.
class Reader {
public:
    Reader(const std::vector<std::string>& words, ParsedCommandLine& result) : words_(words), result_(result) {}

    void readAll() {
        // Each turn takes at least one word, so the loop ends. The error text doubles as the stop
        // signal: once fail has stored a message, no later word is read and the message is not
        // overwritten by a later one.
        while (more() && result_.error.empty() && !finished_) {
            const std::string& word = take();
            if (result_.command.kind == CommandKind::None) {
                readBeforeCommand(word);
            } else {
                readCommandWord(word);
            }
        }
        // This also runs when a trailing option ended the reading early: "write -port" gets here
        // with no file and is reported as lacking one.
        if (result_.error.empty()) checkCommand();
    }

private:
    bool more() const { return next_ < words_.size(); }
    // Has no bounds check of its own; callers ask more() first.
    const std::string& take() { return words_[next_++]; }
    void fail(std::string message) { result_.error = std::move(message); }

    // The value after an option of our own; a missing one is a usage error.
    std::optional<std::string> value(const std::string& option) {
        if (!more()) {
            fail(option + " needs a value");
            return std::nullopt;
        }
        // The next word is taken whatever it looks like, so "--device --debug" makes "--debug" the
        // device.
        return take();
    }

    // The flasher's original options and the program-wide ones; true when `word` was one.
    bool readSetting(const std::string& word) {
        FlasherSettings& settings = result_.settings;
        if (word == "-manuf" || word == "-vendor" || word == "-port" || word == "-tout") {
            // These four differ from the options below: without a value they end the reading
            // quietly, where value() would record a usage error.
            if (!more()) {
                finished_ = true;  // an option as the last word ends the reading
                return true;
            }
            const std::string& text = take();
            if (word == "-manuf") settings.manufacturer = text;
            else if (word == "-vendor") readVendor(text);
            else if (word == "-port") readNumber(word, text, 1, kMaxPort, "a TCP port", settings.port);
            else readNumber(word, text, 0, kMaxSwitchTimeMs, "milliseconds", settings.switchTimeMs);
            return true;
        }
        if (word == "--device") {
            if (auto device = value(word)) settings.device = *device;
            return true;
        }
        if (word == "--listen") {
            if (auto address = value(word)) settings.listenAddress = *address;
            return true;
        }
        if (word == "--debug") {
            if (auto level = value(word)) {
                // The length is tested first, which makes the index valid for an empty value and
                // refuses "10" or "05"; a single digit is then converted by subtracting '0'.
                if (level->size() != 1 || (*level)[0] < '0' || (*level)[0] > '5') {
                    fail("--debug takes a level from 0 to 5");
                } else {
                    settings.debugLevel = (*level)[0] - '0';
                    // Recorded apart from the level, so that an explicit "--debug 0" can be told
                    // from no option at all.
                    settings.debugLevelGiven = true;
                }
            }
            return true;
        }
        if (word == "--screenshot") {
            if (auto file = value(word)) result_.screenshot = *file;
            return true;
        }
        if (word == "--help" || word == "-h") {
            // Only a flag is set and reading goes on, so one result can carry both a wish for help
            // and an error from a later word.
            result_.help = true;
            return true;
        }
        if (word == "--version") {
            result_.version = true;
            return true;
        }
        return false;
    }

    // A whole decimal number from `low` to `high`, or a usage error naming the option.
    template <typename Target>
    void readNumber(const std::string& option, const std::string& text, std::uint32_t low, std::uint32_t high,
                    const char* what, Target& target) {
        if (std::optional<std::uint32_t> number = parseStrictDecimal(text, low, high)) {
            target = static_cast<Target>(*number);
            return;
        }
        fail(option + " takes " + what + " from " + std::to_string(low) + " to " + std::to_string(high) +
             ", not \"" + text + "\"");
    }

    void readVendor(const std::string& text) {
        // The number is parsed only to judge it; the setting keeps the text as typed, with or
        // without "0x".
        if (!parseStrictVendorId(text)) {
            fail("-vendor takes a hexadecimal vendor id of at most 16 bits (4d8), not \"" + text + "\"");
            return;
        }
        result_.settings.vendor = text;
    }

    // Kept in the flasher's own form ("x2000"), which the flows read.
    std::optional<std::string> address(const std::string& option) {
        std::optional<std::string> text = value(option);
        if (!text) return std::nullopt;
        // Rewriting is needed because parseAddress, which rangeProblem uses, reads "0x2000" as 0.
        // Both "8192" and "0x2000" leave here as "x2000". A missing value and a bad one both give
        // nothing, each with its error already recorded.
        std::optional<std::uint32_t> number = parseStrictAddress(*text);
        if (!number) {
            fail(option + " takes an address: decimal (8192), x2000 or 0x2000, not \"" + *text + "\"");
            return std::nullopt;
        }
        // Ample for the longest result, "xFFFFFFFF": nine characters and the closing zero.
        char normal[16];
        std::snprintf(normal, sizeof normal, "x%X", static_cast<unsigned>(*number));
        return std::string(normal);
    }

    // Words of the window's toolkit ("-style fusion") and other options the
    // flasher does not know are skipped, with the value that may follow them;
    // any other word must be a command, so that a mistyped one is not taken
    // for a wish to open the window.
    void readBeforeCommand(const std::string& word) {
        // The flag is copied and cleared at once, so it covers just the one word after an unknown
        // option. In "-style fusion write a.hex" the flag lets "fusion" be skipped, and "write" is
        // then read as the command. A command name wins over the flag: "-style write" still starts
        // a write.
        bool afterUnknownOption = afterUnknownOption_;
        afterUnknownOption_ = false;
        if (readSetting(word)) return;
        CommandKind kind = commandFor(word);
        if (kind != CommandKind::None) {
            result_.command.kind = kind;
        } else if (word.starts_with('-')) {
            result_.skipped.push_back(word);
            afterUnknownOption_ = true;
        } else if (afterUnknownOption) {
            result_.skipped.push_back(word);
        } else {
            fail("unknown command: " + word);
        }
    }

    // Says which options belong to the current command. Comparing with std::string compares the
    // characters; two plain char pointers would compare addresses. Info and switch fall to the
    // default and accept none.
    bool allows(const char* option) const {
        switch (result_.command.kind) {
            case CommandKind::Write:
                return option == std::string("--eeprom") || option == std::string("--no-limit") ||
                       option == std::string("--verify");
            case CommandKind::Read:
                return option == std::string("--from") || option == std::string("--to") ||
                       option == std::string("--eeprom");
            case CommandKind::Erase: return option == std::string("--from") || option == std::string("--to");
            case CommandKind::Compare:
                return option == std::string("--file1") || option == std::string("--from") ||
                       option == std::string("--to") || option == std::string("--eeprom") ||
                       option == std::string("--dump") || option == std::string("--no-dump");
            default: return false;
        }
    }

    void readCommandWord(const std::string& word) {
        if (readSetting(word)) return;
        CommandOptions& command = result_.command;
        const char* name = commandName(command.kind);
        // The test for an empty word guards word[0] and sends an empty word down the file path. An
        // empty file name stored there still counts as no file, both for the next word and for
        // checkCommand.
        if (word.empty() || word[0] != '-') {
            // Only the first plain word can be the file; a second one, or one after info, erase or
            // switch, is an error.
            if (command.file.empty() && takesFile()) {
                command.file = word;
            } else {
                fail(std::string("unexpected word for ") + name + ": " + word);
            }
            return;
        }
        if (!allows(word.c_str())) {
            fail(std::string("unknown option for ") + name + ": " + word);
            return;
        }
        // allows() has already refused options of other commands, so this chain need not look at
        // the kind. With both --dump and --no-dump given, the later one wins.
        if (word == "--no-limit") command.noLimit = true;
        else if (word == "--verify") command.verify = true;
        else if (word == "--dump") command.dump = true;
        else if (word == "--no-dump") command.dump = false;
        else if (word == "--from") command.from = address(word);
        else if (word == "--to") command.to = address(word);
        else if (word == "--file1") command.file1 = value(word);
        else if (word == "--eeprom") readEeprom();
    }

    void readEeprom() {
        std::optional<std::string> which = value("--eeprom");
        if (!which) return;
        if (*which == "internal") result_.command.eeprom = MemoryType::InternalEeprom;
        else if (*which == "external") result_.command.eeprom = MemoryType::ExternalEeprom;
        else fail("--eeprom takes internal or external");
    }

    bool takesFile() const {
        CommandKind kind = result_.command.kind;
        return kind == CommandKind::Write || kind == CommandKind::Read || kind == CommandKind::Compare;
    }

    void checkCommand() {
        const CommandOptions& command = result_.command;
        if (takesFile() && command.file.empty()) {
            fail(std::string(commandName(command.kind)) + " needs a FILE");
            return;
        }
        // A range given whole is judged here, before the module is opened; one
        // that takes the mode's default for a bound, once the mode is known.
        if (command.to && parseAddress(*command.to) > FlasherLogic::kMaxRangeEnd) {
            fail(rangeProblem(command.kind, "x0", *command.to));
        } else if (command.from && command.to) {
            // rangeProblem returns an empty text for a good range, and storing that leaves the
            // error empty, which means no error.
            fail(rangeProblem(command.kind, *command.from, *command.to));
        }
    }

    const std::vector<std::string>& words_;
    ParsedCommandLine& result_;
    std::size_t next_ = 0;
    bool finished_ = false;
    // True only while the word just before was an unknown option.
    bool afterUnknownOption_ = false;
};

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& words) {
    ParsedCommandLine result;
    Reader(words, result).readAll();
    return result;
}

std::string rangeProblem(CommandKind kind, const std::string& from, const std::string& to) {
    std::uint32_t end = parseAddress(to);
    // Equal bounds count as empty: from x2000 to x2000 is refused, from x2000 to x2001 is one
    // address long. This test comes first, so a range with both faults is reported as empty.
    if (parseAddress(from) >= end) {
        return "the range --from " + from + " --to " + to + " is empty: --from must be below --to";
    }
    // The limit itself is still a good end. Erase is exempt, so its end is not judged here.
    if (kind != CommandKind::Erase && end > FlasherLogic::kMaxRangeEnd) {
        return "--to " + to + " is beyond the limit: read and compare end at x1000000 (16 MiB) at most";
    }
    return {};
}

// The pointer refers to a string literal and stays valid for the whole run. None has no entry and
// gives an empty text, not a null pointer.
const char* commandName(CommandKind kind) {
    for (const auto& [name, each] : kCommands) {
        if (each == kind) return name;
    }
    return "";
}

std::string usageText() {
    // The limits in this text are typed by hand: 65535 and 600000 repeat kMaxPort and
    // kMaxSwitchTimeMs, and the command list repeats what allows() accepts. A change in either
    // place needs the same change in the other.
    return "usage: zelburn [-manuf TEXT] [-vendor HEX] [-port N] [-tout MS] [--listen ADDR] [--debug N]\n"
           "               [--device PATH] [COMMAND ...]\n"
           "\n"
           "Without COMMAND the flasher window opens. With a COMMAND the operation runs\n"
           "without a window and without a TCP server, and writes to the module only the\n"
           "reports the operation needs (the display keeps what it shows):\n"
           "  info\n"
           "  write FILE [--eeprom internal|external] [--no-limit] [--verify]\n"
           "  read FILE [--from ADDR] [--to ADDR] [--eeprom internal|external]\n"
           "  erase [--from ADDR] [--to ADDR]\n"
           "  compare FILE2 [--file1 FILE] [--from ADDR] [--to ADDR] [--eeprom internal|external] [--dump|--no-dump]\n"
           "  switch\n"
           "\n"
           "Options:\n"
           "  -manuf TEXT     manufacturer string of the module (default \"ORVANT INC\")\n"
           "  -vendor HEX     vendor id in hexadecimal, at most 16 bits (default 4d8)\n"
           "  -port N         TCP port of the server in keyboard mode, 1 to 65535 (default 10000)\n"
           "  -tout MS        mode-switch time in milliseconds, 0 to 600000 (default 5000)\n"
           "  --listen ADDR   address the server listens on (default 127.0.0.1)\n"
           "  --device PATH   the module at this hidraw node (/dev/hidraw3, a udev link to\n"
           "                  it, or its name hidraw3) when several are plugged in\n"
           "  --debug N       debug level 0 to 5; with a COMMAND the log goes to standard error\n"
           "  --screenshot F  open the window, save a picture of it to F and end\n"
           "  -h, --help      show this help and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "ADDR is decimal (8192), or hexadecimal after \"x\" or \"0x\" (x2000, 0x2000);\n"
           "anything else is a usage error. A range's start must be below its end, and\n"
           "read and compare end at x1000000 (16 MiB) at most. write programs flash\n"
           "below xF000 (all of it with --no-limit) in flasher mode, the internal EEPROM\n"
           "(or the one --eeprom names) in keyboard mode. read and erase cover x2000 to\n"
           "x8000 in flasher mode, read x0000 to x2000 in keyboard mode. read replaces\n"
           "FILE only when the whole range was read; a failed read is kept as\n"
           "FILE.partial. compare reads the module into a private temporary file and\n"
           "writes the dump files f1.txt and f2.txt into the current folder only with\n"
           "--dump.\n"
           "\n"
           "Exit status: 0 success, 1 the operation failed (or compare found differences),\n"
           "2 usage error, 3 no module found.\n";
}

}  // namespace zel
