/*
 * Runs a loopback TCP server on a thread of its own, which accepts clients and appends their bytes
 * to one buffer. Test threads read that buffer, send, or wait on a condition variable that the
 * serving thread notifies after each event it handles. A mutex guards the client descriptor, the
 * buffer, the counter and the hang-up flag. A pipe wakes the serving thread when the server is
 * destroyed.
 */
#include "zelpanel/LineServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zel::test {

LineServer::LineServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() below writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int pipeEnds[2];
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("line server could not listen");
    }
    port_ = ntohs(address.sin_port);
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    thread_ = std::thread(&LineServer::serve, this);
}

LineServer::~LineServer() {
    // Any byte in the pipe makes poll() return and serve() end, which the join relies on.
    char stop = 1;
    (void)!::write(wakeWrite_, &stop, 1);
    thread_.join();
    // No lock is needed here, since the serving thread has ended. Other callers of dropClient()
    // hold mutex_.
    dropClient();
    for (int fd : {listener_, wakeRead_, wakeWrite_}) ::close(fd);
}

void LineServer::dropClient() {
    // shutdown() first: it sends the end of the stream at once, even while
    // the serving thread still polls the descriptor.
    if (client_ >= 0) {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
    }
    client_ = -1;
}

void LineServer::serve() {
    for (;;) {
        int client;
        {
            // Only the copy is made under the lock; holding it through poll() would block every
            // other method until something arrived.
            std::lock_guard<std::mutex> guard(mutex_);
            client = client_;
        }
        pollfd waits[3] = {{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}, {client, POLLIN, 0}};
        // With no client the third entry is left out. A failed poll, such as one interrupted by a
        // signal, is tried again.
        if (::poll(waits, client >= 0 ? 3 : 2, -1) < 0) continue;
        if (waits[0].revents != 0) return;
        std::lock_guard<std::mutex> guard(mutex_);
        if (waits[1].revents & POLLIN) {
            int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                dropClient();
                client_ = accepted;
                // The hang-up flag belongs to the newest client, while received_ keeps growing
                // across clients.
                hungUp_ = false;
                ++accepted_;
            }
        } else if (client >= 0 && client == client_ && waits[2].revents != 0) {
            char bytes[4096];
            ssize_t count = ::recv(client_, bytes, sizeof bytes, 0);
            if (count > 0) {
                received_.append(bytes, static_cast<std::size_t>(count));
            } else {
                // Set only when recv() reports the end of the stream or an error; closeClient()
                // leaves the flag alone.
                hungUp_ = true;
                dropClient();
            }
        }
        changed_.notify_all();
    }
}

bool LineServer::waitForClient(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return client_ >= 0; });
}

void LineServer::send(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program.
    if (client_ >= 0) (void)!::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void LineServer::closeClient() {
    std::lock_guard<std::mutex> guard(mutex_);
    dropClient();
}

std::string LineServer::received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
}

std::vector<std::string> LineServer::lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return splitLines(received_);
}

std::vector<std::string> LineServer::splitLines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // Text after the last "\r\n" is left out until its end arrives: "a\r\nb" gives just "a".
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

bool LineServer::waitForLines(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts all lines since the server started, not those since this call, so it returns at once
    // when enough are already there.
    return changed_.wait_for(lock, limit, [&] { return splitLines(received_).size() >= count; });
}
bool LineServer::waitForHangUp(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return hungUp_; });
}

int LineServer::clientsAccepted() {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepted_;
}

}  // namespace zel::test
