/*
 * Picks the way to open a path by the file type stat reports, and hands back either an owned
 * descriptor or the errno of the step that failed.
 */
#include "hid/HidDeviceOpen.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace zel {
namespace {

OpenedHidDevice failure(int error) {
    OpenedHidDevice result;
    result.error = error;
    return result;
}

OpenedHidDevice connectSeqpacket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (path.size() >= sizeof address.sun_path) return failure(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return failure(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is copied into the argument before fd's destructor runs, since closing could
        // overwrite it.
        return failure(errno);
    }
    OpenedHidDevice result;
    result.fd = std::move(fd);
    result.isSocket = true;
    return result;
}

OpenedHidDevice openCharacterDevice(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return failure(errno);
    OpenedHidDevice result;
    result.fd = std::move(fd);
    return result;
}

}  // namespace

OpenedHidDevice openHidDevice(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a node is judged by its target.
    if (::stat(path.c_str(), &status) != 0) return failure(errno);
    if (S_ISSOCK(status.st_mode)) return connectSeqpacket(path);
    if (S_ISCHR(status.st_mode)) return openCharacterDevice(path);
    return failure(ENODEV);
}

}  // namespace zel
