#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/FileDescriptor.h"

namespace zel::mqtt {

// The bridge's few system calls: a wake-up signal, its end of the line
// server's socket pair, and the wait on all of them.

// An eventfd that another thread raises to wake the bridge's loop.
class WakeSignal {
public:
    WakeSignal();
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    void raise();
    void take();

private:
    FileDescriptor fd_;
};

// The bridge's end of a connected stream socket pair whose other end a line
// server serves as a client. Non-blocking both ways: lines are read as they
// come and written as far as the socket takes them, the rest kept for later.
class LineLink {
public:
    struct Pair;
    // A fresh pair: the link and the end to hand to the server; nothing when
    // no pair could be made.
    static std::optional<Pair> make();

    int fd() const { return socket_.get(); }
    // Appends every whole line received (without CR LF); false once the
    // server has closed the connection or it failed.
    bool readLines(std::vector<std::string>& lines);
    // Queues `line` and CR LF and sends what the socket takes; false once the connection failed.
    bool send(std::string_view line);
    // Sends more of what is queued; false once the connection failed.
    bool flush();
    bool wantsWrite() const { return sent_ < output_.size(); }

private:
    explicit LineLink(FileDescriptor socket) : socket_(std::move(socket)) {}

    FileDescriptor socket_;
    std::string input_;
    std::string output_;
    std::size_t sent_ = 0;
};

struct LineLink::Pair {
    LineLink link;
    FileDescriptor serverEnd;
};

// One descriptor to wait on and what happened to it.
struct Watch {
    int fd = -1;
    bool write = false;  // also wait until it takes output
    bool readable = false;
    bool writable = false;
};

// Makes the TCP socket `fd` acknowledge what it has received at once rather
// than after the kernel's delay (up to 40 ms). A broker that runs with Nagle's
// algorithm (mosquitto's default) holds its next small packet, a command,
// until its last one is acknowledged; the kernel falls back to delaying, so
// this is said again after every read.
void acknowledgeAtOnce(int fd);

// Waits until a watched descriptor is ready or `limit` has passed (nothing: no limit).
void waitForEvents(std::vector<Watch>& watches, std::optional<std::chrono::milliseconds> limit);

}  // namespace zel::mqtt
