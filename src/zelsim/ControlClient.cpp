/*
 * Sends one command line over a Unix stream socket and waits for the line that answers it. The
 * constructor tries to connect once; request() then gathers bytes in input_ until a line end
 * appears, the deadline passes or the connection fails.
 */
#include "zelsim/ControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace zel::sim {

ControlClient::ControlClient(const std::string& controlPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte; a longer one leaves the client unconnected.
    if (controlPath.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, controlPath.c_str(), controlPath.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        fd_ = std::move(fd);
    }
}

std::optional<std::string> ControlClient::request(const std::string& line, std::chrono::milliseconds timeout) {
    if (!fd_.valid()) return std::nullopt;
    std::string text = line + "\n";
    // A stream socket may take only part of the text, so each round goes on from `sent`.
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
    for (std::size_t sent = 0; sent < text.size();) {
        ssize_t count = ::send(fd_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(count);
    }
    // The time-out starts after sending, and one fixed deadline keeps interrupted polls from
    // extending it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t end = input_.find('\n');
        if (end != std::string::npos) {
            std::string reply = input_.substr(0, end);
            input_.erase(0, end + 1);
            return reply;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        pollfd entry{fd_.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        ssize_t count = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        input_.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace zel::sim
