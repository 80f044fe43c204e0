/*
 * Connects to a loopback port, sends text and cuts the received byte stream into lines. Received
 * bytes are appended to a buffer per client, and lines are taken from its front, so a line split
 * over several reads is joined again. A single client can wait for its own next line with poll,
 * while the fan-out reader watches many clients through one epoll instance and uses the same
 * buffers. Lines left in a buffer by one wait are therefore still there for the next.
 */
#pragma once

// A line client of zelhost (or of anything that serves lines over loopback
// TCP) and a reader that waits on many of them at once: the benchmark's side
// of the fan-out figures.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Table.h"
#include "hid/UniqueFd.h"

namespace zel::bench {

class LineClient {
public:
    explicit LineClient(std::uint16_t port) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect drops the socket, so connected() tells both failures apart from success
        // by the descriptor alone.
        if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd_.reset();
        int one = 1;
        // Without this, a small command could be held back until earlier data is acknowledged, and
        // that delay would show up in the timings.
        if (fd_.valid()) ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    bool connected() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    bool send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            // send may accept only part of the text, so the loop goes on from `done`. MSG_NOSIGNAL
            // makes a closed peer an error return instead of a SIGPIPE that would end the process.
            ssize_t count = ::send(fd_.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (count <= 0) return false;
            done += static_cast<std::size_t>(count);
        }
        return true;
    }

    // The next whole line, without its line end; nothing after the time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            // The buffer comes first: a line that has already been received causes no event on the
            // socket, so polling before looking could wait for nothing.
            if (std::optional<std::string> line = takeLine()) return line;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) return std::nullopt;
            pollfd wait{fd_.get(), POLLIN, 0};
            // The cast cuts off fractions, so with 0.4 ms left `left` is 0; the added millisecond
            // keeps poll from returning at once and spinning. A time-out goes round again, and the
            // deadline check above decides.
            if (::poll(&wait, 1, static_cast<int>(left) + 1) <= 0) continue;
            if (!readSome()) return std::nullopt;
        }
    }

    // The next line that starts with `prefix`, skipping others.
    std::optional<std::string> readLineStarting(const std::string& prefix,
                                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // One deadline covers all the skipped lines, so a steady stream of other lines cannot
        // extend the wait.
        Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) return std::nullopt;
            if (line->starts_with(prefix)) return line;
        }
        return std::nullopt;
    }

    // Reads what the socket has now (non-blocking); false once it has ended.
    bool readSome() {
        char buffer[65536];
        ssize_t count = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0) return false;
        // EAGAIN only means that nothing has arrived, so the connection still counts as open.
        if (count < 0) return errno == EAGAIN || errno == EINTR;
        input_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    // Takes one line off the buffer without touching the socket. From "ok\r\nne" it returns "ok"
    // and leaves "ne" for later bytes to complete. An empty line comes back as an empty string,
    // which differs from no line at all.
    std::optional<std::string> takeLine() {
        std::size_t end = input_.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

private:
    UniqueFd fd_;
    std::string input_;
};

// Reads lines on many clients at once until each has seen `line`.
class FanOutReader {
public:
    // Keeps a reference to the vector and registers each client under its index, so the vector
    // must outlive the reader and must not be reordered or resized meanwhile.
    explicit FanOutReader(std::vector<std::unique_ptr<LineClient>>& clients) : clients_(clients) {
        epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
        for (std::size_t i = 0; i < clients.size(); ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, clients[i]->fd(), &event);
        }
    }

    bool waitAll(const std::string& line, std::chrono::milliseconds limit) {
        std::vector<bool> seen(clients_.size(), false);
        std::size_t missing = clients_.size();
        // Lines read during an earlier call may already hold this one, and epoll reports only what
        // is still in the kernel.
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            if (takeMatching(*clients_[i], line)) {
                seen[i] = true;
                --missing;
            }
        }
        Clock::time_point deadline = Clock::now() + limit;
        std::vector<epoll_event> events(256);
        while (missing > 0 && Clock::now() < deadline) {
            // The 100 ms cap brings the loop back to its deadline check when no client has data.
            // With 1000 clients ready, 256 events a time take at least four waits.
            int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 100);
            for (int k = 0; k < count; ++k) {
                std::size_t i = events[static_cast<std::size_t>(k)].data.u64;
                // A client that has already seen the line is still read, but its new lines stay
                // buffered for the next call. If any connection ends, the whole wait fails.
                if (!clients_[i]->readSome()) return false;
                if (!seen[i] && takeMatching(*clients_[i], line)) {
                    seen[i] = true;
                    --missing;
                }
            }
        }
        return missing == 0;
    }

private:
    // Discards the lines before the match and keeps those after it, so a second copy counts
    // towards the next wait.
    static bool takeMatching(LineClient& client, const std::string& wanted) {
        while (std::optional<std::string> line = client.takeLine()) {
            if (*line == wanted) return true;
        }
        return false;
    }

    std::vector<std::unique_ptr<LineClient>>& clients_;
    UniqueFd epoll_;
};

}  // namespace zel::bench
