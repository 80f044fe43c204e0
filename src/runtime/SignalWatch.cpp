#include "runtime/SignalWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM};

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int watched : kWatchedSignals) sigaddset(&set, watched);
    return set;
}

// The watch's descriptors, waiting with the signals let through: ppoll lets them
// in only for the wait, so the handler's byte wakes it.
int pollLettingSignalsIn(pollfd* watched, nfds_t count, std::chrono::milliseconds limit, const sigset_t& mask) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
    timeout.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
    return ::ppoll(watched, count, limit.count() < 0 ? nullptr : &timeout, &mask);
}

void installHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int watched : kWatchedSignals) sigaction(watched, &action, nullptr);
}

}  // namespace

SignalWatch::SignalWatch() {
    sigset_t watched = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &watched, &previousMask_);
    waitingMask_ = previousMask_;
    for (int signalNumber : kWatchedSignals) sigdelset(&waitingMask_, signalNumber);
    [[maybe_unused]] int ignored = ::pipe2(interruptEnds_, O_CLOEXEC | O_NONBLOCK);
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    installHandler(onTerminationSignal);
}

SignalWatch::~SignalWatch() {
    // A signal that came during the shut-down is taken here: let through with
    // the default action restored, it would kill a program that is ending well.
    sigset_t watched = watchedSignals();
    const timespec now{};
    while (::sigtimedwait(&watched, nullptr, &now) > 0) {
    }
    installHandler(SIG_DFL);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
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
        ready = pollLettingSignalsIn(watched, 2, limit, waitingMask_);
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

void SignalWatch::deliverHere() {
    sigset_t watched = watchedSignals();
    pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

int SignalWatch::wait() {
    for (;;) {
        pollfd watched{pipeEnds[0], POLLIN, 0};
        if (pollLettingSignalsIn(&watched, 1, kForever, waitingMask_) < 0 && errno != EINTR) return 0;
        unsigned char byte = 0;
        if (::read(pipeEnds[0], &byte, 1) == 1) return byte;
    }
}

}  // namespace zel
