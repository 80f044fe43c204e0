#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/SocketConnection.h"

namespace zel {

// The socket a server listens on (name "SERVER2", number the port).
// The event loop watches it for clients (TcpListener).
class ListeningSocket : public SocketConnection {
public:
    // Connections the kernel completes before they are accepted. Generous: when
    // this queue is full the kernel ignores a client's handshake and repeats
    // it only seconds later, and such a client waits that long for its greeting.
    static constexpr int kBacklog = 4096;

    // After a failed accept for want of descriptors or memory, the next try
    // waits this long, twice as long after each further failure up to the
    // longest pause, and the first success starts again from the shortest.
    static constexpr std::chrono::milliseconds kShortestResourcePause{10};
    static constexpr std::chrono::milliseconds kLongestResourcePause{1000};

    // Binds `listenAddress` (an IPv6 address, dotted IPv4 or a host name) and `port` (its low
    // 16 bits; 0 picks a free port) and listens; logs the outcome at level 0.
    explicit ListeningSocket(int port, const std::string& listenAddress = "127.0.0.1");

    bool isListening() const { return listening_; }
    // Why the socket is not listening, for the user ("port already used",
    // "cannot listen on 192.0.2.1: Cannot assign requested address"); empty while it listens.
    const std::string& failure() const { return failure_; }
    // The port actually bound (useful with port 0); 0 when not listening.
    std::uint16_t boundPort() const { return boundPort_; }
    int port() const { return port_; }

private:
    bool prepare(const std::string& listenAddress);
    // Says why the socket cannot listen (level 0) and keeps the reason; false.
    bool fail(std::string failure);

    int port_;
    bool listening_ = false;
    std::string failure_;
    std::uint16_t boundPort_ = 0;
};

}  // namespace zel
