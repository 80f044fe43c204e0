/*
 * Gives tests a blocking TCP client that works in lines, and two helpers around loopback ports
 * that refuse connections. Incoming bytes take one path: receive waits for the socket and appends
 * a chunk to buffer_, and readLine cuts lines off the front of that buffer. fd_ is -1 whenever
 * there is no socket, and the public calls check it, so after a failed connect or a close they
 * report failure. closedByPeer_ is set once and not taken back, and lines buffered before the end
 * can still be read.
 */
#include "support/LineClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zel::test {

const std::vector<std::string> kStartupGreeting = {
    "set led x00",
    "set lcd x04",
    "set blight 1",
    "set contrast 22",
    "set text 0 0     ZEL-COR-2x20    ",
    "set text 0 1    orvant.example   ",
    "notify mode keyboard",
};

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll takes a negative timeout as a wait without end.
int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::unique_ptr<LineClient> LineClient::narrow(std::uint16_t port) {
    return std::make_unique<LineClient>(port, 2048);
}

// The private default constructor makes no connection, and make_unique cannot reach it, hence the
// plain new. From here on the client owns the descriptor and closes it.
std::unique_ptr<LineClient> LineClient::adopt(int socket) {
    std::unique_ptr<LineClient> client(new LineClient);
    client->fd_ = socket;
    return client;
}

LineClient::LineClient(std::uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Both options go in before connect, because the segment size and the window scale are settled
    // in the handshake.
    if (receiveBuffer > 0) {
        int segment = 536;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in server = loopback(port);
    // A failed connect leaves fd_ at -1, which connected() then reports; nothing is thrown for it.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) close();
}

LineClient::~LineClient() { close(); }

void LineClient::endSending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// May be called repeatedly: with fd_ back at -1 the destructor does not close a number that the
// process has since given to another descriptor.
void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::uint16_t LineClient::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

// Bytes that receive has already moved into buffer_ are not counted. -1 means no answer, 0 an
// empty queue.
int LineClient::unreadBytes() const {
    int count = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &count) != 0) return -1;
    return count;
}

bool LineClient::send(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // The kernel may take only part of the bytes, so the next round goes on from done.
        // MSG_NOSIGNAL turns a write to a closed peer into an error here, where a SIGPIPE would
        // end the test program.
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return fd_ >= 0;
}

// False stands for a timeout as well as for the end of the connection; callers tell them apart by
// closedByPeer_, which a failed recv sets too.
bool LineClient::receive(Clock::time_point deadline) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, millisecondsUntil(deadline)) <= 0) return false;
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
        closedByPeer_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> LineClient::readLine(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto end = buffer_.find_first_of("\r\n");
        // A CR at the very end of the buffer may still be followed by its LF.
        if (end != std::string::npos && (buffer_[end] == '\n' || end + 1 < buffer_.size())) {
            // With "ab\r\ncd" end is 2, four characters go and "cd" stays. With "ab\ncd" three go,
            // and the line comes back as "ab<bad end>".
            bool proper = buffer_.compare(end, 2, "\r\n") == 0;
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + (proper ? 2 : 1));
            return proper ? line : line + "<bad end>";
        }
        // Checked only after the buffer gave no line, so complete lines still come out with a
        // limit of 0 or after the peer has closed.
        if (fd_ < 0 || closedByPeer_ || Clock::now() >= deadline) return std::nullopt;
        receive(deadline);
    }
}

std::vector<std::string> LineClient::readLines(std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    auto deadline = Clock::now() + limit;
    while (lines.size() < count) {
        // One deadline covers the whole batch: each line gets only the time the earlier ones left.
        // A result shorter than count means that time ran out or the connection ended.
        std::optional<std::string> line = readLine(std::chrono::milliseconds(millisecondsUntil(deadline)));
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

bool LineClient::waitForClose(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (fd_ >= 0 && !closedByPeer_ && Clock::now() < deadline) {
        receive(deadline);
        buffer_.clear();
    }
    return closedByPeer_;
}

bool portRefuses(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server = loopback(port);
    bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0;
    ::close(fd);
    return refused;
}

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Port 0 lets the kernel choose; getsockname then overwrites address with the port it chose.
    // If a step fails, port_ stays 0.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zel::test
