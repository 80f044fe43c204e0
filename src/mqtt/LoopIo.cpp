#include "mqtt/LoopIo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace zel::mqtt {
namespace {

// A look at `fd` without a wait: its ready events among `events`.
short readyNow(int fd, short events) {
    pollfd polled{fd, events, 0};
    if (::poll(&polled, 1, 0) != 1) return 0;
    return polled.revents;
}

}  // namespace

void acknowledgeAtOnce(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool hasInput(int fd) { return (readyNow(fd, POLLIN) & (POLLIN | POLLHUP | POLLERR)) != 0; }

bool takesOutput(int fd) { return (readyNow(fd, POLLOUT) & (POLLOUT | POLLHUP | POLLERR)) != 0; }

int waitingCopy(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace zel::mqtt
