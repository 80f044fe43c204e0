#include "zelhost/ConfigFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "runtime/PrintableText.h"
#include "runtime/RegularFile.h"

namespace zel {
namespace {

// More than any configuration needs; a larger file is a mistake (a log named by --config).
constexpr std::size_t kLargestFile = 1 << 20;
// A message about one entry, whatever it quotes.
constexpr std::size_t kLongestMessage = 400;
// What a file saved by some editors starts with.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\f\v";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string where(const std::string& fileName, int line) {
    return printableText(fileName) + ":" + std::to_string(line) + ": ";
}

// Group or others may read it (and learn the password) or write it (and
// send the password to a broker of their own).
constexpr mode_t kExposingBits = S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH;

// Why a file that holds mqtt-password is refused: empty when its mode (or,
// for a copy such as a systemd credential, the mode of its origin) keeps it
// to its owner.
std::string passwordFileProblem(const std::string& path, const FileRead& file,
                                const std::optional<std::string>& origin) {
    mode_t mode = file.mode;
    const std::string& shown = origin.value_or(path);
    if (origin) {
        struct stat status {};
        if (::stat(origin->c_str(), &status) != 0) {
            return "mqtt-password is refused: the mode of " + printableText(*origin) +
                   " (--config-origin) cannot be checked: " + std::generic_category().message(errno);
        }
        mode = status.st_mode;
    }
    if ((mode & kExposingBits) == 0) return {};
    return "mqtt-password is refused in a file that group or others can read or write; make it readable and "
           "writable by its owner only: chmod 600 " +
           printableText(shown);
}

constexpr std::string_view kCommentHint = "a # starts a comment only at the start of a line";

// The file's entries over `options`; empty when all were taken, otherwise
// "FILE:LINE: why". What is taken but worth a word goes to `warnings`.
std::string applyFile(const std::string& path, const FileRead& file, const std::optional<std::string>& origin,
                      HostOptions& options, std::vector<std::string>& warnings) {
    ConfigText config = readConfigText(file.text, path);
    if (!config.error.empty()) return config.error;
    warnings.insert(warnings.end(), config.replacements.begin(), config.replacements.end());
    for (const ConfigEntry& entry : config.entries) {
        if (entry.name == "mqtt-password") {
            if (std::string problem = passwordFileProblem(path, file, origin); !problem.empty()) {
                return where(path, entry.line) + problem;
            }
        }
        bool commentLike = entry.value.find(" #") != std::string::npos;
        if (std::string error = applyConfigEntry(options, entry.name, entry.value); !error.empty()) {
            if (commentLike) error += " (" + std::string(kCommentHint) + ")";
            // Whatever an option quoted of the file, the message stays printable and short.
            return where(path, entry.line) + printableExcerpt(error, kLongestMessage);
        }
        if (commentLike) {
            warnings.push_back(where(path, entry.line) + entry.name + " is taken with all of its value, ' #' " +
                               "included: " + std::string(kCommentHint));
        }
    }
    return {};
}

}  // namespace

ConfigText readConfigText(std::string_view text, const std::string& fileName) {
    ConfigText config;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::map<std::string, int, std::less<>> lineOfKey;
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        std::size_t equals = line.find('=');
        std::string_view name = trimmed(line.substr(0, equals));
        if (equals == std::string_view::npos || name.empty()) {
            config.error = where(fileName, number) + "expected NAME = VALUE, e.g. port = 10000";
            return config;
        }
        std::string_view value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"'))
            value = value.substr(1, value.size() - 2);
        // http-host names add up; every other key holds one value, the last one given.
        if (auto [earlier, first] = lineOfKey.try_emplace(std::string(name), number); !first && name != "http-host") {
            config.replacements.push_back(where(fileName, number) + printableExcerpt(name) +
                                          " replaces the value given on line " + std::to_string(earlier->second));
            earlier->second = number;
        }
        config.entries.push_back({std::string(name), std::string(value), number});
    }
    return config;
}

HostOptionsLoad loadHostOptions(const std::vector<std::string>& arguments, const std::string& defaultFile) {
    HostOptionsLoad load;
    HostOptionsResult commandLine = parseHostOptions(arguments);
    if (!commandLine.options) {
        load.error = commandLine.error;
        load.usageError = true;
        return load;
    }
    if (commandLine.options->showHelp || commandLine.options->showVersion) {
        load.options = commandLine.options;
        return load;
    }

    HostOptions options;
    const std::string path = commandLine.options->configFile.value_or(defaultFile);
    FileRead file = readRegularFile(path, kLargestFile);
    std::vector<std::string> warnings;
    if (file.ok()) {
        load.error = applyFile(path, file, commandLine.options->configOrigin, options, warnings);
    } else if (commandLine.options->configFile) {
        load.error = "cannot read the configuration file " + printableText(path) + ": " + file.why();
    } else if (file.error != ENOENT) {
        // Another user's zelhost may keep its file to itself; this one runs on with the defaults.
        warnings.push_back(printableText(path) + " is not read (" + file.why() +
                           "): running without it; --config FILE names another");
    }
    // Said before an error too: a warned line may be what the error is about.
    for (const std::string& warning : warnings) {
        load.notice += (load.notice.empty() ? "zelhost: " : "\nzelhost: ") + warning;
    }
    if (!load.error.empty()) return load;

    // Over the file, so that the command line wins.
    HostOptionsResult merged = parseHostOptions(arguments, std::move(options));
    if (std::string error = checkHostOptions(*merged.options); !error.empty()) {
        load.error = error;
        load.usageError = true;
        return load;
    }
    load.options = std::move(merged.options);
    return load;
}

}  // namespace zel
