#include "net/ListeningSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "net/Ipv4Address.h"
#include "runtime/DebugLog.h"

namespace zel {
namespace {

// A socket that could not be prepared is closed through a short-lived
// connection so that its closing is logged like every other.
void discard(FileDescriptor socket, int port) {
    SocketConnection(std::move(socket), "SERVER3", port).close();
}

bool setOption(int socket, int level, int option) {
    int one = 1;
    return ::setsockopt(socket, level, option, &one, sizeof one) == 0;
}

std::string systemReason(int error) { return std::error_code(error, std::generic_category()).message(); }

// A port in use keeps its old words; every other reason is named, since
// "port already used" sent users looking for a program that was not there.
std::string listenFailure(const std::string& listenAddress, const std::string& reason) {
    return "cannot listen on " + listenAddress + ": " + reason;
}
std::string bindFailure(const std::string& listenAddress, int error) {
    return error == EADDRINUSE ? "port already used" : listenFailure(listenAddress, systemReason(error));
}

bool isResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ListeningSocket::ListeningSocket(int port, const std::string& listenAddress)
    : SocketConnection(FileDescriptor(), "SERVER2", port), port_(port) {
    listening_ = prepare(listenAddress);
    if (listening_) DebugLog::print(0, "Server socket started: %d\n", boundPort_);
}

bool ListeningSocket::fail(std::string failure) {
    failure_ = std::move(failure);
    DebugLog::print(0, "Server socket NOT started: %d (%s)\n", port_, failure_.c_str());
    return false;
}

bool ListeningSocket::prepare(const std::string& listenAddress) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return fail(listenFailure(listenAddress, systemReason(errno)));
    // Address reuse lets a restarted server bind while connections of its
    // previous run linger in TIME_WAIT; a port that is listening still refuses.
    if (!setOption(socket.get(), IPPROTO_TCP, TCP_NODELAY) || !setOption(socket.get(), SOL_SOCKET, SO_REUSEADDR)) {
        int error = errno;
        discard(std::move(socket), port_);
        return fail(listenFailure(listenAddress, systemReason(error)));
    }
    std::optional<Ipv4Address> address = resolveIpv4(listenAddress);
    if (!address) {
        DebugLog::print(0, "Error %d\n", EADDRNOTAVAIL);
        discard(std::move(socket), port_);
        return fail(listenFailure(listenAddress, "not an IPv4 address, nor a host name that has one"));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port_ & 0xFFFF));
    local.sin_addr.s_addr = address->networkOrder;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(socket.get(), kBacklog) != 0) {
        int error = errno;
        DebugLog::print(0, "Error %d\n", error);
        discard(std::move(socket), port_);
        return fail(bindFailure(listenAddress, error));
    }
    socklen_t length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        boundPort_ = ntohs(local.sin_port);
    }
    adopt(std::move(socket));
    return true;
}

std::optional<ListeningSocket::Accepted> ListeningSocket::accept(std::chrono::milliseconds limit) {
    if (status() < 0) return std::nullopt;
    pollfd wait{handle(), POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
    if (ready <= 0 || status() < 0) return std::nullopt;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    FileDescriptor socket(
        ::accept4(handle(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.valid()) {
        if (isResourceShortage(errno)) pauseForResources(errno);
        return std::nullopt;
    }
    if (resourcePause_.count() != 0) {
        resourcePause_ = std::chrono::milliseconds(0);
        DebugLog::print(0, "Server socket accepting clients again\n");
    }
    return Accepted{std::move(socket), toDottedText(Ipv4Address{peer.sin_addr.s_addr})};
}

// The connection stays queued and the socket stays readable: trying again at
// once would spin until a descriptor is freed, which may take hours.
void ListeningSocket::pauseForResources(int error) {
    if (resourcePause_.count() == 0) {
        DebugLog::print(0, "Server socket cannot accept a client (%s): trying again with pauses of up to %d ms\n",
                        systemReason(error).c_str(), static_cast<int>(kLongestResourcePause.count()));
        resourcePause_ = kShortestResourcePause;
    } else {
        resourcePause_ = std::min(resourcePause_ * 2, kLongestResourcePause);
    }
    // No events asked for: only a hang-up, which a close of this socket brings, ends the pause early.
    pollfd pause{handle(), 0, 0};
    ::poll(&pause, 1, static_cast<int>(resourcePause_.count()));
}

}  // namespace zel
