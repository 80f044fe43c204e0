#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/FileDescriptor.h"

namespace zel {

// One TCP socket in non-blocking mode with blocking-looking operations built
// on poll(): read exactly n bytes, read one text line, write n bytes.
//
// The status is 0 while the connection is good and negative once it has been
// closed; once negative it never changes again. Any thread may close the
// connection with setStatus(-1): the socket is shut down at once, which wakes
// every read or write waiting on it, and the descriptor itself is released
// when the object goes (so no other thread can ever find it reused).
//
// One thread reads; writes of several threads are not serialised with each
// other, so callers that need whole lines write each line in one call
// (writeLine).
class SocketConnection {
public:
    // The reader's buffer: lines of at most 9999 characters plus the terminator.
    static constexpr std::size_t kLineCapacity = 10000;
    // A blocking-looking write gives up when the peer has taken nothing for this long.
    static constexpr std::chrono::milliseconds kWriteStallLimit{5000};

    // Takes over an open socket (or none: the connection is closed from the start).
    SocketConnection(FileDescriptor socket, std::string name, int number);
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;
    // Closes the connection (status -1) and releases the socket.
    virtual ~SocketConnection();

    // Client role: connects to `host` (a host name or dotted IPv4 address) and
    // `port` (its low 16 bits). Never null; closed (status -1) when the
    // connect failed or took longer than `limit`. Name and number are the
    // host text and the port.
    static std::unique_ptr<SocketConnection> connectTo(
        const std::string& host, int port,
        std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

    // -1 when there is no socket, otherwise the status.
    int status() const;
    // A negative value closes the connection for good (logged at level 1 once).
    void setStatus(int newStatus);
    void close() { setStatus(-1); }
    // Switches the socket to non-blocking mode (logged at level 1). True on success.
    bool setNonBlocking();

    // n when n bytes were read; 0 when n <= 0; negative once the connection is closed.
    int readExact(void* buffer, int n);
    // One line without its end (CR, LF or a zero byte end a line): its length,
    // or negative once the connection is closed (the line is then empty). A line
    // longer than capacity - 1 characters is cut there and the rest starts the next.
    int readLine(std::string& line, std::size_t capacity = kLineCapacity);
    // n when all bytes were sent; the status when n is 0; 0 when n < 0;
    // negative once the connection is closed.
    int write(const void* data, int n);
    int write(std::string_view text);
    // The text followed by "\r\n", in one write so that the line stays whole.
    int writeLine(std::string_view text);
    // Sends what the socket takes now without waiting: the number of bytes
    // taken (0 when it would block), or negative once the connection is closed.
    int sendAvailable(const char* data, std::size_t n);

    const std::string& name() const { return name_; }
    int number() const { return number_; }
    // The descriptor for poll(); -1 when there is none.
    int handle() const { return socket_.get(); }

protected:
    // Takes the socket over; only while no other thread sees the object.
    void adopt(FileDescriptor socket);

private:
    // Waits for input and appends what one receive brings. Negative when closed.
    int receiveChunk();
    int failRead(int error);
    int failWrite(int error);
    int socketError() const;

    FileDescriptor socket_;
    std::atomic<int> status_{0};
    std::string name_;
    int number_;
    // Received bytes not yet handed out; only the reading thread touches them.
    std::string input_;
    std::size_t inputStart_ = 0;
};

}  // namespace zel
