/*
 * Gives tests a scratch directory, whole-file read and write helpers, and a capture of standard
 * output. The capture swaps the file descriptor itself, so it also catches what child processes
 * print through the descriptor they inherit. A TempDir must outlive the captures and files placed
 * in it, since its destructor deletes them.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace zel::hextest {

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and path_ is
        // set only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-hex-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sends standard output into a file while it lives; text() stops and returns what was written.
class StdoutCapture {
public:
    explicit StdoutCapture(std::string path) : path_(std::move(path)) {
        // Text still buffered belongs to the old target and would otherwise land in the file.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int target = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || target < 0) throw std::runtime_error("cannot capture standard output");
        ::dup2(target, STDOUT_FILENO);
        ::close(target);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() {
        restore();
        return readFile(path_);
    }

private:
    void restore() {
        // A saved_ of -1 means already restored, so the destructor does nothing after text().
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};

}  // namespace zel::hextest
