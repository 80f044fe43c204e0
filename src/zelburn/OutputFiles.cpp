/*
 * Creates files under unused names and sees to it that each is either renamed or removed. Both
 * classes get an empty, already closed file from the same helper and keep just its path, which the
 * user of the class opens again by name. An empty path means that nothing is left to clean up, so
 * a successful rename clears it before the destructor runs.
 */
#include "zelburn/OutputFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

namespace zel {
namespace {

constexpr int kNameAttempts = 100;

// Creates a new file named from `stem` and a random suffix; its path, or empty.
std::string createUniqueFile(const std::string& stem, mode_t mode) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        std::string candidate = stem + suffix;
        // O_EXCL fails on an existing name, so a file already there is neither opened nor emptied.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a name clash is worth another suffix.
        if (errno != EEXIST) return {};
    }
    return {};
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
}

}  // namespace

PrivateTemporaryFile::PrivateTemporaryFile(const std::string& prefix) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (!error) path_ = createUniqueFile((folder / prefix).string(), 0600);
}

PrivateTemporaryFile::~PrivateTemporaryFile() { removeQuietly(path_); }

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
    std::filesystem::path where(target_);
    // Same folder as the target, since a rename cannot cross file systems: out/fw.hex is staged as
    // out/.fw.hex.reading plus the suffix.
    std::filesystem::path stem = where.parent_path() / ("." + where.filename().string() + ".reading");
    path_ = createUniqueFile(stem.string(), 0666);
}

StagedFile::~StagedFile() { removeQuietly(path_); }

bool StagedFile::commit() {
    if (path_.empty() || std::rename(path_.c_str(), target_.c_str()) != 0) return false;
    path_.clear();
    return true;
}

std::string StagedFile::keepAsPartial() {
    std::error_code error;
    if (path_.empty() || std::filesystem::file_size(path_, error) == 0 || error) return {};
    std::string partial = target_ + ".partial";
    if (std::rename(path_.c_str(), partial.c_str()) != 0) return {};
    path_.clear();
    return partial;
}

}  // namespace zel
