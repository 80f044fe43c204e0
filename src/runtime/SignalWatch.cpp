#include "runtime/SignalWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zel {
namespace {

// The self-pipe: the handler may only do async-signal-safe work.
int pipeEnds[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber) {
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t ignored = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void installHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

SignalWatch::SignalWatch() {
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    installHandler(onTerminationSignal);
}

SignalWatch::~SignalWatch() {
    installHandler(SIG_DFL);
    for (int& end : pipeEnds) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

int SignalWatch::descriptor() const { return pipeEnds[0]; }

int SignalWatch::wait() {
    for (;;) {
        pollfd watched{pipeEnds[0], POLLIN, 0};
        if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return 0;
        unsigned char byte = 0;
        if (::read(pipeEnds[0], &byte, 1) == 1) return byte;
    }
}

}  // namespace zel
