#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/SocketConnection.h"

namespace zel {

// The socket a server listens on (name "SERVER2", number the port).
// Closing it (setStatus(-1)) makes a waiting accept return at once.
class ListeningSocket : public SocketConnection {
public:
    // Connections the kernel completes before they are accepted. Generous: when
    // this queue is full the kernel ignores a client's handshake and repeats
    // it only seconds later, and such a client waits that long for its greeting.
    static constexpr int kBacklog = 4096;

    struct Accepted {
        FileDescriptor socket;    // non-blocking
        std::string peerAddress;  // dotted IPv4 text
    };

    // Binds `listenAddress` (dotted IPv4 or a host name) and `port` (its low
    // 16 bits; 0 picks a free port) and listens; logs the outcome at level 0.
    explicit ListeningSocket(int port, const std::string& listenAddress = "127.0.0.1");

    // Waits up to `limit` for the next connection. Empty when none came in
    // time, when the socket is or becomes closed, or when the accept failed.
    std::optional<Accepted> accept(std::chrono::milliseconds limit);

    bool isListening() const { return listening_; }
    // The port actually bound (useful with port 0); 0 when not listening.
    std::uint16_t boundPort() const { return boundPort_; }
    int port() const { return port_; }

private:
    bool prepare(const std::string& listenAddress);

    int port_;
    bool listening_ = false;
    std::uint16_t boundPort_ = 0;
};

}  // namespace zel
