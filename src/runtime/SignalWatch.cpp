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
    [[maybe_unused]] int ignored = ::pipe2(interruptEnds_, O_CLOEXEC | O_NONBLOCK);
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    installHandler(onTerminationSignal);
}

SignalWatch::~SignalWatch() {
    installHandler(SIG_DFL);
    for (int* ends : {pipeEnds, interruptEnds_}) {
        for (int i = 0; i < 2; ++i) {
            if (ends[i] >= 0) ::close(ends[i]);
            ends[i] = -1;
        }
    }
}

bool SignalWatch::pendingWithin(std::chrono::milliseconds limit) {
    pollfd watched[2] = {{pipeEnds[0], POLLIN, 0}, {interruptEnds_[0], POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(watched, 2, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);  // a signal's handler interrupts the poll that waits for it
    if (ready <= 0) return false;
    if ((watched[0].revents & POLLIN) != 0) return true;
    char drained[16];
    while (::read(interruptEnds_[0], drained, sizeof drained) > 0) {
    }
    return false;
}

void SignalWatch::interruptWait() {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(interruptEnds_[1], &byte, 1);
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
