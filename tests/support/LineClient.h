#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel::test {

// The six lines a client of a freshly started zelhost receives: the start-up
// picture that the controller writes to a module in keyboard mode.
extern const std::vector<std::string> kStartupGreeting;

// A line client on plain POSIX sockets, independent of the server's code.
class LineClient {
public:
    // Connects to 127.0.0.1:port. With a receive buffer size > 0 the client is
    // narrow: that buffer and a small segment size, which keeps the server's
    // kernel from buffering megabytes for it (on loopback it sizes its send
    // buffer by the segment).
    explicit LineClient(std::uint16_t port, int receiveBuffer = 0);
    // A client that is going to stop reading.
    static std::unique_ptr<LineClient> narrow(std::uint16_t port);
    // Takes over a connected stream socket, such as one end of a socket pair.
    static std::unique_ptr<LineClient> adopt(int socket);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    std::uint16_t localPort() const;
    // Bytes received by the kernel that this client has not read yet.
    int unreadBytes() const;

    bool send(const std::string& bytes);
    // The next line the server ended with "\r\n" (other ends are marked
    // "<bad end>"); nothing when none came within the limit or the peer closed.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(5));
    std::vector<std::string> readLines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True once the server has closed the connection (unread data is dropped).
    bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Shuts the sending side only, as `printf ... | nc -q1` does at the end of its input.
    void endSending();
    void close();

private:
    LineClient() = default;
    bool receive(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
    bool closedByPeer_ = false;
};

// True when nothing accepts connections on 127.0.0.1:port.
bool portRefuses(std::uint16_t port);

// A port on 127.0.0.1 that refuses every connect while this lives: bound, so
// that nothing else takes it, and never listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no port could be bound.
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zel::test
