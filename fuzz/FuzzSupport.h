#pragma once

// Small helpers shared by the fuzz targets: a scratch folder for the files a
// parser reads, quiet output, and the line cutting of the network readers.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/DebugLog.h"

namespace zel::fuzz {

// Stops the run with a message; libFuzzer then saves the input that led here.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

// The parsers under test print to standard output and the debug log; at
// fuzzing speed that is only noise (libFuzzer itself reports on stderr).
inline void silenceOutput() {
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    DebugLog::setChannel({});
}

// A private folder for the run (memory-backed when /dev/shm exists, so the
// many small files cost no disk), removed with its files when the process ends.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* parent = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
        if (parent == nullptr) parent = std::getenv("TMPDIR");
        if (parent == nullptr || *parent == '\0') parent = "/tmp";
        std::string pattern = std::string(parent) + "/zelfuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) fail("cannot make a scratch folder");
        path_ = buffer.data();
    }
    ~ScratchFolder() {
        if (DIR* folder = ::opendir(path_.c_str())) {
            while (dirent* entry = ::readdir(folder)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") ::unlink(file(name).c_str());
            }
            ::closedir(folder);
        }
        ::rmdir(path_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One folder for the whole process; a static object, so it goes at exit.
inline const ScratchFolder& scratch() {
    static ScratchFolder folder;
    return folder;
}

inline void writeWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) fail("cannot create an input file");
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) fail("cannot write an input file");
}

// The lines a server or client reader hands on from these bytes: CR, LF and a
// zero byte end a line, a line is at most `longest` characters (longer ones
// are cut and go on as the next line), empty lines are dropped, and an
// unfinished last line is lost with the connection.
inline std::vector<std::string_view> receivedLines(std::string_view bytes, std::size_t longest = 9999) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            if (i > start) lines.push_back(bytes.substr(start, i - start));
            start = i + 1;
        } else if (i + 1 - start == longest) {
            lines.push_back(bytes.substr(start, longest));
            start = i + 1;
        }
    }
    return lines;
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zel::fuzz
