/*
 * Reads a file or stream into memory under a size limit and reports failure in the returned
 * FileRead rather than by throwing its own errors. A path is opened first and judged by its
 * descriptor; both entry points then share one read loop, which enforces the limit on what
 * actually arrives.
 */
#include "runtime/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zel {
namespace {

bool isNullDevice(const struct stat& status) {
    // Character device 1:3 is the null device on Linux.
    return S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3;
}

const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something";
}

std::string sizeText(std::size_t bytes) {
    // Only whole multiples are shortened: 65536 gives "64 KiB", 1500 stays "1500 bytes".
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

void refuseAsTooLarge(FileRead& file, std::size_t limit) {
    file.error = EFBIG;
    file.reason = "larger than " + sizeText(limit);
}

// Appends what `fd` gives until its end; past `limit` bytes the read stops as refused.
void readAll(int fd, std::size_t limit, FileRead& file) {
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A failed read keeps the text gathered so far, so callers must check ok() before using
        // it.
        if (got < 0) file.error = errno;
        if (got <= 0) return;
        file.text.append(buffer, static_cast<std::size_t>(got));
        // Exactly `limit` bytes pass; one more is refused.
        if (file.text.size() > limit) {
            refuseAsTooLarge(file, limit);
            file.text.clear();
            return;
        }
    }
}

}  // namespace

std::string FileRead::why() const {
    return reason.empty() ? std::generic_category().message(error) : reason;
}

FileRead readRegularFile(const std::string& path, std::size_t limit) {
    FileRead file;
    // Without O_NONBLOCK the open itself would wait for a FIFO's writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat status {};
    // Asking the descriptor, not the path, ensures that the file checked is the file read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0) {
        file.error = errno;
    } else if (isNullDevice(status)) {
        file.mode = status.st_mode;
    } else if (!S_ISREG(status.st_mode)) {
        file.error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        file.reason = std::string(kindOfFile(status.st_mode)) + ", not a regular file";
    } else if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        // Refuses by the reported size before reading anything; readAll still counts, as the file
        // may grow.
        refuseAsTooLarge(file, limit);
    } else {
        file.mode = status.st_mode;
        readAll(fd, limit, file);
    }
    ::close(fd);
    return file;
}

// The descriptor stays open and `mode` stays 0.
FileRead readStreamAtMost(int fd, std::size_t limit) {
    FileRead file;
    readAll(fd, limit, file);
    return file;
}

}  // namespace zel
