/*
 * Gives the process one private folder and builds file paths inside it. The first request picks a
 * parent and creates the folder; later requests reuse it, and its destructor empties and removes
 * it at normal exit.
 */
#include "commands/WorkingFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "runtime/DebugLog.h"

namespace zel {
namespace {

bool isUsableDirectory(const char* path) {
    struct stat info {};
    // The null test must come first, as getenv returns null for an unset variable. Creating
    // entries in a directory needs both write and search permission.
    return path != nullptr && *path != '\0' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(path, W_OK | X_OK) == 0;
}

std::string parentDirectory() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (isUsableDirectory(value)) return value;
    }
    return "/tmp";
}

// Owns the folder for the life of the process.
class PrivateDirectory {
public:
    PrivateDirectory() {
        std::string pattern = parentDirectory() + "/zelcor-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated
        // buffer.
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr) {  // mkdtemp makes it with mode 0700
            path_ = buffer.data();
        } else {
            DebugLog::print(0, "Cannot create the working folder %s\n", pattern.c_str());
        }
    }

    ~PrivateDirectory() {
        if (path_.empty()) return;
        if (DIR* folder = ::opendir(path_.c_str())) {
            while (dirent* entry = ::readdir(folder)) {
                std::string name = entry->d_name;
                // rmdir removes only an empty folder, so the files go first.
                if (name != "." && name != "..") ::unlink((path_ + "/" + name).c_str());
            }
            ::closedir(folder);
        }
        ::rmdir(path_.c_str());
    }

    // A copy would remove the same folder a second time, while the other still used it.
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

const std::string& WorkingFiles::directory() {
    // Initialisation of a local static is thread-safe, so simultaneous first calls still make one
    // folder.
    static PrivateDirectory folder;
    return folder.path();
}

std::string WorkingFiles::path(const char* name) {
    const std::string& folder = directory();
    return folder.empty() ? std::string() : folder + "/" + name;
}

}  // namespace zel
