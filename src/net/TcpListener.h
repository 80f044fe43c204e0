#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/LineHub.h"
#include "net/ListeningSocket.h"

namespace zel {

// Accepts the clients of a listening socket on the hub's loop and makes each a
// TcpLineClient of the hub. When the process is short of descriptors or
// memory, the connection stays queued and the next try waits (10 ms, growing
// to 1000 ms), so an acceptor out of descriptors never spins.
class TcpListener {
public:
    TcpListener(LineHub& hub, std::unique_ptr<ListeningSocket> listening);
    // Only once the loop has stopped, or on the loop's thread.
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Starts accepting (posted to the loop).
    void start();
    // Closes the listening socket; on the loop's thread or once it has stopped.
    void close();

    ListeningSocket& listening() { return *listening_; }

private:
    void waitForClient();
    void acceptWaiting();
    void pauseForResources(int error);

    LineHub& hub_;
    std::unique_ptr<ListeningSocket> listening_;
    // Watches the listening socket's descriptor, which stays the ListeningSocket's.
    boost::asio::posix::stream_descriptor watch_;
    boost::asio::steady_timer pause_;
    std::chrono::milliseconds resourcePause_{0};  // 0: the last accept did not run short
    bool closed_ = false;
};

}  // namespace zel
