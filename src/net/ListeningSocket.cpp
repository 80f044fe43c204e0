#include "net/ListeningSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
    // An IPv6 address is taken as written ("::" also serves IPv4 clients);
    // anything else is an IPv4 address or a host name that has one.
    sockaddr_storage local{};
    socklen_t localLength = 0;
    in6_addr v6{};
    std::string bare = listenAddress;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    const bool isV6 = ::inet_pton(AF_INET6, bare.c_str(), &v6) == 1;
    std::optional<Ipv4Address> v4;
    if (!isV6) v4 = resolveIpv4(listenAddress);
    FileDescriptor socket(::socket(isV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return fail(listenFailure(listenAddress, systemReason(errno)));
    // Address reuse lets a restarted server bind while connections of its
    // previous run linger in TIME_WAIT; a port that is listening still refuses.
    if (!setOption(socket.get(), IPPROTO_TCP, TCP_NODELAY) || !setOption(socket.get(), SOL_SOCKET, SO_REUSEADDR)) {
        int error = errno;
        discard(std::move(socket), port_);
        return fail(listenFailure(listenAddress, systemReason(error)));
    }
    const auto port = htons(static_cast<std::uint16_t>(port_ & 0xFFFF));
    if (isV6) {
        int v6Only = IN6_IS_ADDR_UNSPECIFIED(&v6) ? 0 : 1;
        ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
        auto& address = reinterpret_cast<sockaddr_in6&>(local);
        address.sin6_family = AF_INET6;
        address.sin6_port = port;
        address.sin6_addr = v6;
        localLength = sizeof address;
    } else {
        if (!v4) {
            DebugLog::print(0, "Error %d\n", EADDRNOTAVAIL);
            discard(std::move(socket), port_);
            return fail(listenFailure(listenAddress, "not an IP address, nor a host name that has an IPv4 one"));
        }
        auto& address = reinterpret_cast<sockaddr_in&>(local);
        address.sin_family = AF_INET;
        address.sin_port = port;
        address.sin_addr.s_addr = v4->networkOrder;
        localLength = sizeof address;
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), localLength) != 0 ||
        ::listen(socket.get(), kBacklog) != 0) {
        int error = errno;
        DebugLog::print(0, "Error %d\n", error);
        discard(std::move(socket), port_);
        return fail(bindFailure(listenAddress, error));
    }
    socklen_t length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        boundPort_ = ntohs(isV6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                : reinterpret_cast<sockaddr_in&>(local).sin_port);
    }
    adopt(std::move(socket));
    return true;
}

}  // namespace zel
