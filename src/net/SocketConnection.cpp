/*
 * Gives a non-blocking TCP socket reads and writes that appear to block: poll() does the waiting,
 * while the receive or send itself returns at once. Both kinds of read draw on one buffer that
 * receiveChunk() refills, so bytes beyond the current line or block stay for the next call.
 * Errors, stalled writes and the end of the peer's stream all lead to setStatus(), whose shutdown
 * also wakes a thread waiting in the other direction.
 */
#include "net/SocketConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/Ipv4Address.h"
#include "runtime/DebugLog.h"

namespace zel {
namespace {

// Every wait is woken by shutdown() of the socket, which a close does: none
// needs a time limit to notice the close, and an idle connection costs no wake-up.
constexpr std::size_t kReceiveChunk = 16384;

// An interrupted call has moved no bytes, so EINTR is retried just like a socket that is not
// ready.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Each end byte counts by itself: "A\r\n" is read as "A" and then as an empty line.
bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

SocketConnection::SocketConnection(FileDescriptor socket, std::string name, int number)
    : socket_(std::move(socket)), name_(std::move(name)), number_(number) {}

SocketConnection::~SocketConnection() { setStatus(-1); }

void SocketConnection::adopt(FileDescriptor socket) {
    socket_ = std::move(socket);
    // Stored directly, because setStatus() refuses to leave a negative status.
    status_ = 0;
}

// Without a socket the stored status may still be 0, so the descriptor is checked first.
int SocketConnection::status() const { return socket_.valid() ? status_.load() : -1; }

void SocketConnection::setStatus(int newStatus) {
    int current = status_.load();
    // When threads close at the same time, just one exchange to a negative value succeeds, and
    // that thread alone logs and shuts down. A failed exchange reloads the current value, which is
    // then tested again.
    do {
        if (current < 0) return;
    } while (!status_.compare_exchange_weak(current, newStatus));
    if (newStatus >= 0) return;
    DebugLog::print(1, "  Socket setting status  %d for [%s=%d]\n", newStatus, name_.c_str(), number_);
    if (socket_.valid()) ::shutdown(socket_.get(), SHUT_RDWR);
}

bool SocketConnection::setNonBlocking() {
    if (!socket_.valid()) return false;
    int flags = ::fcntl(socket_.get(), F_GETFL);
    int result = flags < 0 ? flags : ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
    if (result < 0) {
        DebugLog::print(1, "  Socket setting nonblocking for [%s=%d] - ioctlsocket=%d (err=%d)\n",
                        name_.c_str(), number_, result, errno);
        return false;
    }
    DebugLog::print(1, "  Socket setting nonblocking for [%s=%d] - OK\n", name_.c_str(), number_);
    return true;
}

int SocketConnection::socketError() const {
    // Reading SO_ERROR also clears it, so a pending error is reported once.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return -1;
    return pending;
}

int SocketConnection::failRead(int error) {
    // A close by another thread also ends the receive: that is no error of the peer.
    if (status() < 0) return status();
    DebugLog::print(1, "Socket error read: %d(%d) - socket closed [%s=%d]\n", error, socketError(),
                    name_.c_str(), number_);
    setStatus(-1);
    return -1;
}

int SocketConnection::failWrite(int error) {
    if (status() < 0) return status();
    DebugLog::print(1, "Socket error write: %d(%d) - socket closed [%s=%d]", error, socketError(),
                    name_.c_str(), number_);
    setStatus(-1);
    return -1;
}

// Drops the bytes already handed out before it appends new ones. This moves the buffer's contents,
// so callers must take their pointers into it afresh after each call.
int SocketConnection::receiveChunk() {
    if (inputStart_ > 0) {
        input_.erase(0, inputStart_);
        inputStart_ = 0;
    }
    for (;;) {
        if (status() < 0) return status();
        pollfd wait{socket_.get(), POLLIN, 0};
        int ready = ::poll(&wait, 1, -1);
        if (ready < 0 && errno != EINTR) return failRead(errno);
        if (ready <= 0) continue;
        // A shutdown also makes poll() report the socket as ready, so the status is tested again
        // before receiving.
        if (status() < 0) return status();
        std::size_t kept = input_.size();
        input_.resize(kept + kReceiveChunk);
        ssize_t received = ::recv(socket_.get(), input_.data() + kept, kReceiveChunk, MSG_DONTWAIT);
        int error = errno;
        // Keeps only what arrived: with 100 bytes kept and 40 received, the buffer grows to 16484
        // and shrinks to 140. A failed receive restores the old size.
        input_.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(received, 0)));
        if (received > 0) return static_cast<int>(received);
        if (received == 0) return failRead(0);  // the peer closed the connection
        if (!wouldBlock(error)) return failRead(error);
    }
}

int SocketConnection::readExact(void* buffer, int n) {
    if (n <= 0) return 0;
    auto* out = static_cast<char*>(buffer);
    std::size_t wanted = static_cast<std::size_t>(n);
    std::size_t copied = 0;
    for (;;) {
        if (status() < 0) return status();
        // Buffered bytes go first: for n = 10 with 4 in the buffer, 4 are copied and the loop
        // refills until the other 6 have come. If the connection closes in between, the caller
        // gets the negative status and not the partial count.
        std::size_t take = std::min(wanted - copied, input_.size() - inputStart_);
        std::copy_n(input_.data() + inputStart_, take, out + copied);
        inputStart_ += take;
        copied += take;
        if (copied == wanted) return n;
        int result = receiveChunk();
        if (result < 0) return result;
    }
}

int SocketConnection::readLine(std::string& line, std::size_t capacity) {
    line.clear();
    // The default capacity of 10000 allows 9999 characters. A capacity below 2 counts as 2, so a
    // full buffer still hands out at least one character.
    std::size_t maxCharacters = std::max<std::size_t>(capacity, 2) - 1;
    std::size_t scanned = 0;  // characters already known to hold no line end
    for (;;) {
        if (status() < 0) return status();
        const char* begin = input_.data() + inputStart_;
        std::size_t limit = std::min(input_.size() - inputStart_, maxCharacters);
        const char* end = std::find_if(begin + scanned, begin + limit, isLineEnd);
        if (end != begin + limit) {
            std::size_t length = static_cast<std::size_t>(end - begin);
            line.assign(begin, length);
            inputStart_ += length + 1;  // the line end is dropped
            return static_cast<int>(length);
        }
        if (limit == maxCharacters) {
            // A full buffer without a line end: the following bytes start the next line.
            line.assign(begin, maxCharacters);
            inputStart_ += maxCharacters;
            return static_cast<int>(maxCharacters);
        }
        // The offset is relative to inputStart_, so it stays right when the refill moves the
        // unread bytes to the front.
        scanned = limit;
        int result = receiveChunk();
        if (result < 0) {
            line.clear();
            return result;
        }
    }
}

int SocketConnection::sendAvailable(const char* data, std::size_t n) {
    if (status() < 0) return status();
    if (n == 0) return 0;
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE,
    // which by default ends the process.
    ssize_t sent = ::send(socket_.get(), data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) return static_cast<int>(sent);
    if (sent < 0 && wouldBlock(errno)) return 0;
    return failWrite(sent == 0 ? 0 : errno);
}

int SocketConnection::write(const void* data, int n) {
    if (n == 0) return status();
    if (n < 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    std::size_t total = static_cast<std::size_t>(n);
    std::size_t done = 0;
    // The limit applies to the time without progress, not to the whole write: a slow peer that
    // keeps taking bytes is never cut off.
    auto lastProgress = std::chrono::steady_clock::now();
    while (done < total) {
        int sent = sendAvailable(bytes + done, total - done);
        if (sent < 0) return sent;
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        auto stalled = std::chrono::steady_clock::now() - lastProgress;
        if (stalled >= kWriteStallLimit) return failWrite(ETIMEDOUT);
        // Rounded up, since a remainder of 0.4 ms cut to 0 would make poll() return at once and
        // the loop spin until the limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(kWriteStallLimit - stalled);
        pollfd wait{socket_.get(), POLLOUT, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
    return n;
}

int SocketConnection::write(std::string_view text) { return write(text.data(), static_cast<int>(text.size())); }

int SocketConnection::writeLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    return write(line);
}

std::unique_ptr<SocketConnection> SocketConnection::connectTo(const std::string& host, int port,
                                                              std::chrono::milliseconds limit) {
    // An object without a socket reports status -1, which is how callers learn of a failure.
    auto closed = [&] { return std::make_unique<SocketConnection>(FileDescriptor(), host, port); };
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return closed();
    int one = 1;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return closed();
    std::optional<Ipv4Address> address = resolveIpv4(host);
    if (!address) return closed();

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    peer.sin_addr.s_addr = address->networkOrder;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // A non-blocking connect normally goes on in the background. The socket turns writable
        // when the attempt ends, whether it succeeded or not, so SO_ERROR must tell which.
        if (errno != EINPROGRESS) return closed();
        pollfd wait{socket.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        int pending = 0;
        socklen_t length = sizeof pending;
        if (ready <= 0 || ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0 ||
            pending != 0) {
            return closed();
        }
    }
    auto connection = std::make_unique<SocketConnection>(std::move(socket), host, port);
    connection->setNonBlocking();
    return connection;
}

}  // namespace zel
