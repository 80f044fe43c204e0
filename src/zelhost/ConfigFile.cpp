#include "zelhost/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zel {
namespace {

// More than any configuration needs; a larger file is a mistake (a log named by --config).
constexpr std::size_t kLargestFile = 1 << 20;

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\f\v";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

struct FileContents {
    std::string text;
    mode_t mode = 0;
    int error = 0;  // errno of the failed step; 0 when read
};

FileContents readFile(const std::string& path) {
    FileContents file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        file.error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        file.error = EISDIR;
    } else {
        file.mode = status.st_mode;
        char buffer[8192];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) file.error = errno;
            if (got <= 0) break;
            file.text.append(buffer, static_cast<std::size_t>(got));
            if (file.text.size() > kLargestFile) {
                file.error = EFBIG;
                break;
            }
        }
    }
    ::close(fd);
    return file;
}

std::string where(const std::string& fileName, int line) { return fileName + ":" + std::to_string(line) + ": "; }

// The file's entries over `options`; empty when all were taken, otherwise "FILE:LINE: why".
std::string applyFile(const std::string& path, const FileContents& file, HostOptions& options) {
    ConfigText config = readConfigText(file.text, path);
    if (!config.error.empty()) return config.error;
    for (const ConfigEntry& entry : config.entries) {
        if (entry.name == "mqtt-password" && (file.mode & (S_IRGRP | S_IROTH)) != 0) {
            return where(path, entry.line) +
                   "mqtt-password is refused in a file that group or others can read; make it readable by its "
                   "owner only: chmod 600 " + path;
        }
        if (std::string error = applyConfigEntry(options, entry.name, entry.value); !error.empty()) {
            return where(path, entry.line) + error;
        }
    }
    return {};
}

}  // namespace

ConfigText readConfigText(std::string_view text, const std::string& fileName) {
    ConfigText config;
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
        if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"')) value = value.substr(1, value.size() - 2);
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
    FileContents file = readFile(path);
    if (file.error == 0) {
        if (std::string error = applyFile(path, file, options); !error.empty()) {
            load.error = error;
            return load;
        }
    } else if (commandLine.options->configFile) {
        load.error = "cannot read the configuration file " + path + ": " + std::generic_category().message(file.error);
        return load;
    } else if (file.error != ENOENT) {
        // Another user's zelhost may keep its file to itself; this one runs on with the defaults.
        load.notice = "zelhost: " + path + " is not read (" + std::generic_category().message(file.error) +
                      "): running without it; --config FILE names another";
    }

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
