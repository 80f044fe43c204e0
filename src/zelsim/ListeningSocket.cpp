/*
 * Opens listening Unix sockets at file paths without taking over one that is still in use. A trial
 * connect tells a live socket from a leftover file, which is unlinked before the bind.
 * listenAppearing goes further: it sets the socket up under a hidden name and then renames it, so
 * the path first shows up when connecting is already possible.
 */
#include "zelsim/ListeningSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zel::sim {
namespace {

std::string systemMessage(int error) { return std::system_category().message(error); }

bool addressOf(const std::string& path, sockaddr_un& address, std::string& error) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well, so a path as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a socket at the address still answers: another module has it.
bool answers(const sockaddr_un& address, int type) {
    UniqueFd probe(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

bool socketAnswers(const std::string& path, int type) {
    sockaddr_un address{};
    std::string ignored;
    // A path too long for an address counts as not answering.
    return addressOf(path, address, ignored) && answers(address, type);
}

UniqueFd listenOn(const std::string& path, int type, std::string& error) {
    sockaddr_un address{};
    if (!addressOf(path, address, error)) return UniqueFd();
    if (answers(address, type)) {
        error = path + " is in use by another module";
        return UniqueFd();
    }
    ::unlink(path.c_str());  // a socket left behind by an earlier run
    // Non-blocking, so that accept loops end when no connection is waiting.
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        error = "cannot listen on " + path + ": " + systemMessage(errno);
        return UniqueFd();
    }
    return fd;
}

UniqueFd listenAppearing(const std::string& path, int type, std::optional<unsigned> permissions,
                         std::string& error) {
    sockaddr_un address{};
    if (!addressOf(path, address, error)) return UniqueFd();
    if (answers(address, type)) {
        error = path + " is in use by another module";
        return UniqueFd();
    }
    const std::filesystem::path target(path);
    // For /dev/hidraw3 this is /dev/.hidraw3.new. Staying in the same directory keeps the rename
    // within one file system, which renameat2 needs.
    const std::string staging = (target.parent_path() / ("." + target.filename().string() + ".new")).string();
    UniqueFd fd = listenOn(staging, type, error);
    if (!fd.valid()) return fd;
    auto fail = [&](const std::string& what) {
        error = what + ": " + systemMessage(errno);
        ::unlink(staging.c_str());
        return UniqueFd();
    };
    // Done before the rename, so the node never shows under its own name with other permissions.
    if (permissions && ::chmod(staging.c_str(), *permissions) != 0) return fail("cannot set the permissions of " + path);
    ::unlink(path.c_str());  // a socket left behind by an earlier run
    // The bound socket follows its file to the new name. RENAME_NOREPLACE makes this fail rather
    // than displace a file created at path since the unlink.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        return fail("cannot place the node at " + path);
    }
    return fd;
}

}  // namespace zel::sim
