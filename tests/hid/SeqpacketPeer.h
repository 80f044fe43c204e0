#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hid/UniqueFd.h"

namespace zel::test {

// The far end of a port under test: a Unix seqpacket socket listening on a
// path, one packet per report.
class SeqpacketPeer {
public:
    explicit SeqpacketPeer(const std::string& path) {
        listener_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_.get(), 64) == 0;
    }

    bool listening() const { return listening_; }

    // Takes the next connection (the port connects when it opens).
    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!readable(listener_.get(), timeout)) return false;
        connection_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return connection_.valid();
    }

    bool send(const std::vector<std::uint8_t>& packet) {
        return ::send(connection_.get(), packet.data(), packet.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(packet.size());
    }

    enum class SendResult { Sent, Full, Failed };

    // Sends without waiting, as a device does.
    SendResult trySend(const std::vector<std::uint8_t>& packet) {
        ssize_t sent = ::send(connection_.get(), packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(packet.size())) return SendResult::Sent;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SendResult::Full;
        return SendResult::Failed;
    }

    // Sends without waiting; when the socket is full, waits for the port to take
    // some first (false when it takes nothing in time, or the send fails).
    bool sendWhenRoom(const std::vector<std::uint8_t>& packet,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        for (;;) {
            SendResult result = trySend(packet);
            if (result != SendResult::Full) return result == SendResult::Sent;
            // Writable again once the port has taken most of what waits.
            pollfd entry{connection_.get(), POLLOUT, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1 || (entry.revents & POLLOUT) == 0) {
                return false;
            }
        }
    }

    // The next packet, or nothing within the time-out.
    std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!readable(connection_.get(), timeout)) return std::nullopt;
        std::vector<std::uint8_t> packet(4096);
        ssize_t count = ::recv(connection_.get(), packet.data(), packet.size(), 0);
        if (count <= 0) return std::nullopt;
        packet.resize(static_cast<std::size_t>(count));
        return packet;
    }

    // True when the port has hung up (end of the connection).
    bool seesHangUp(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!readable(connection_.get(), timeout)) return false;
        std::uint8_t byte = 0;
        return ::recv(connection_.get(), &byte, 1, 0) == 0;
    }

    void hangUp() { connection_.reset(); }

private:
    static bool readable(int fd, std::chrono::milliseconds timeout) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
    }

    UniqueFd listener_;
    UniqueFd connection_;
    bool listening_ = false;
};

}  // namespace zel::test
