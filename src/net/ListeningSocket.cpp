#include "net/ListeningSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/Ipv4Address.h"
#include "runtime/DebugLog.h"

namespace zel {
namespace {

// A socket that could not be prepared is closed through a short-lived
// connection so that its closing is logged like every other.
void discard(FileDescriptor socket, int port) {
    SocketConnection(std::move(socket), "SERVER3", port).close();
}

constexpr int kResourcePauseMs = 10;

bool setOption(int socket, int level, int option) {
    int one = 1;
    return ::setsockopt(socket, level, option, &one, sizeof one) == 0;
}

}  // namespace

ListeningSocket::ListeningSocket(int port, const std::string& listenAddress)
    : SocketConnection(FileDescriptor(), "SERVER2", port), port_(port) {
    listening_ = prepare(listenAddress);
    if (listening_) {
        DebugLog::print(0, "Server socket started: %d\n", boundPort_);
    } else {
        DebugLog::print(0, "Server socket NOT started: %d (port already used)\n", port_);
    }
}

bool ListeningSocket::prepare(const std::string& listenAddress) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return false;
    // Address reuse lets a restarted server bind while connections of its
    // previous run linger in TIME_WAIT; a port that is listening still refuses.
    if (!setOption(socket.get(), IPPROTO_TCP, TCP_NODELAY) || !setOption(socket.get(), SOL_SOCKET, SO_REUSEADDR)) {
        discard(std::move(socket), port_);
        return false;
    }
    std::optional<Ipv4Address> address = resolveIpv4(listenAddress);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port_ & 0xFFFF));
    local.sin_addr.s_addr = address ? address->networkOrder : 0;
    if (!address || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        DebugLog::print(0, "Error %d\n", address ? errno : EADDRNOTAVAIL);
        discard(std::move(socket), port_);
        return false;
    }
    if (::listen(socket.get(), kBacklog) != 0) {
        DebugLog::print(0, "Error %d\n", errno);
        discard(std::move(socket), port_);
        return false;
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
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of resources: the connection stays queued and the socket stays
            // readable, so pause before the next try (a close still ends the pause).
            pollfd pause{handle(), 0, 0};
            ::poll(&pause, 1, kResourcePauseMs);
        }
        return std::nullopt;
    }
    return Accepted{std::move(socket), toDottedText(Ipv4Address{peer.sin_addr.s_addr})};
}

}  // namespace zel
