/*
 * Accepts clients in a cycle of one-shot handlers on the hub's loop. start() posts
 * waitForClient(), whose readability wait leads to acceptWaiting(). That takes a batch and hands
 * each socket to TcpLineClient::serve, then arms the next readability wait or, after a resource
 * shortage, the pause_ timer that calls it again. closed_ ends the cycle, because each handler
 * tests it before going on.
 */
#include "net/TcpListener.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include <boost/asio/post.hpp>

#include "net/PeerAddress.h"
#include "net/TcpLineClient.h"
#include "runtime/DebugLog.h"

namespace zel {
namespace {

bool isResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Clients taken per wake-up before the loop serves the others again.
constexpr int kAcceptsPerWakeUp = 64;

}  // namespace

TcpListener::TcpListener(LineHub& hub, std::unique_ptr<ListeningSocket> listening)
    : hub_(hub), listening_(std::move(listening)), watch_(hub.loop()), pause_(hub.loop()) {
    // Without a listening socket watch_ stays unassigned; start() and close() test is_open() for
    // this case.
    if (!listening_->isListening()) return;
    boost::system::error_code error;
    watch_.assign(listening_->handle(), error);
}

TcpListener::~TcpListener() {
    // An exception leaving a destructor would terminate the process.
    try {
        close();
    } catch (const std::exception& error) {
        DebugLog::print(0, "Server socket: %s while closing\n", error.what());
    }
}

void TcpListener::start() {
    if (!watch_.is_open()) return;
    boost::asio::post(hub_.loop(), [this] { waitForClient(); });
}

void TcpListener::close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    pause_.cancel();
    if (watch_.is_open()) {
        // watch_ must let go before listening_->close(), or two owners would close the same
        // descriptor number.
        watch_.cancel(ignored);
        watch_.release();  // the descriptor is the ListeningSocket's, which closes it
    }
    listening_->close();
}

void TcpListener::waitForClient() {
    if (closed_) return;
    watch_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& error) {
        if (error || closed_) return;
        acceptWaiting();
    });
}

void TcpListener::acceptWaiting() {
    for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        FileDescriptor socket(::accept4(listening_->handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                                        SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.valid()) {
            // Saved at once, since later calls may overwrite errno.
            int error = errno;
            if (isResourceShortage(error)) {
                pauseForResources(error);
                return;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) break;
            // A failed try also counts towards the batch, so repeated errors cannot hold the loop.
            continue;  // the client gave up before it was taken (ECONNABORTED and the like)
        }
        // The first success after a shortage resets the pause, so the next shortage is logged
        // again and starts from the shortest pause.
        if (resourcePause_.count() != 0) {
            resourcePause_ = std::chrono::milliseconds(0);
            DebugLog::print(0, "Server socket accepting clients again\n");
        }
        setNoDelay(socket.get());
        TcpLineClient::serve(hub_, std::move(socket), peerAddressText(peer));
    }
    // With 100 clients queued, 64 are taken here and the new wait completes at once for the other
    // 36.
    waitForClient();
}

// The connection stays queued and the socket stays readable: trying again at
// once would spin until a descriptor is freed, which may take hours.
void TcpListener::pauseForResources(int error) {
    if (resourcePause_.count() == 0) {
        DebugLog::print(0, "Server socket cannot accept a client (%s): trying again with pauses of up to %d ms\n",
                        std::error_code(error, std::generic_category()).message().c_str(),
                        static_cast<int>(ListeningSocket::kLongestResourcePause.count()));
        resourcePause_ = ListeningSocket::kShortestResourcePause;
    } else {
        // Doubles up to the cap: 10, 20, 40 and so on to 640, then 1000 ms. Only the first failure
        // of a run is logged.
        resourcePause_ = std::min(resourcePause_ * 2, ListeningSocket::kLongestResourcePause);
    }
    pause_.expires_after(resourcePause_);
    pause_.async_wait([this](const boost::system::error_code& waitError) {
        if (!waitError && !closed_) acceptWaiting();
    });
}

}  // namespace zel
