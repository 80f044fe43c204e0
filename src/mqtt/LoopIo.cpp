#include "mqtt/LoopIo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zel::mqtt {
namespace {

// The server's lines are at most 500 characters; this only bounds a broken peer.
constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

}  // namespace

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeSignal::raise() {
    std::uint64_t one = 1;
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeSignal::take() {
    std::uint64_t count = 0;
    while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

std::optional<LineLink::Pair> LineLink::make() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
    FileDescriptor own(ends[0]);
    FileDescriptor server(ends[1]);
    int flags = ::fcntl(own.get(), F_GETFL);
    if (flags < 0 || ::fcntl(own.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
    return Pair{LineLink(std::move(own)), std::move(server)};
}

bool LineLink::readLines(std::vector<std::string>& lines) {
    for (;;) {
        char chunk[4096];
        ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        input_.append(chunk, static_cast<std::size_t>(got));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = input_.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.emplace_back(input_, start, end - start);
    }
    input_.erase(0, start);
    if (input_.size() > kLongestLine) return false;
    return true;
}

bool LineLink::send(std::string_view line) {
    output_.append(line).append("\r\n");
    return flush();
}

bool LineLink::flush() {
    while (sent_ < output_.size()) {
        ssize_t put = ::send(socket_.get(), output_.data() + sent_, output_.size() - sent_, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        sent_ += static_cast<std::size_t>(put);
    }
    if (sent_ == output_.size()) {
        output_.clear();
        sent_ = 0;
    }
    return true;
}

void acknowledgeAtOnce(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

void waitForEvents(std::vector<Watch>& watches, std::optional<std::chrono::milliseconds> limit) {
    std::vector<pollfd> polled;
    polled.reserve(watches.size());
    for (const Watch& watch : watches) {
        polled.push_back({watch.fd, static_cast<short>(POLLIN | (watch.write ? POLLOUT : 0)), 0});
    }
    int timeout = limit ? static_cast<int>(std::max<long long>(0, limit->count())) : -1;
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
        for (Watch& watch : watches) watch.readable = watch.writable = false;
        return;
    }
    for (std::size_t i = 0; i < watches.size(); ++i) {
        short events = polled[i].revents;
        watches[i].readable = (events & (POLLIN | POLLHUP | POLLERR)) != 0;
        watches[i].writable = (events & POLLOUT) != 0;
    }
}

}  // namespace zel::mqtt
