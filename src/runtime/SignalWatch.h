#pragma once

#include <csignal>
#include <chrono>

namespace zel {

// Turns SIGINT and SIGTERM into a readable descriptor, so that a program waits
// for them like for any other event (poll, a Qt socket notifier). One watch per
// process, made before the program starts its threads: it blocks both signals
// on the thread that makes it, which every thread started afterwards inherits,
// so a signal reaches only a thread that waits for it (wait, pendingWithin, or
// the thread that called deliverHere). It installs the handlers when
// constructed and restores the defaults (and the thread's mask) when destroyed;
// a signal still pending then is taken, not acted on.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Becomes readable when a signal arrived.
    int descriptor() const;
    // Blocks until SIGINT or SIGTERM arrives (or arrived earlier); returns its number.
    int wait();

    // Waits until a signal is pending, at most `limit` (kForever: no limit),
    // or until interruptWait is called. The signal stays pending: wait() and
    // the descriptor still see it, so whoever takes charge of it reads it.
    // True when a signal is pending.
    static constexpr std::chrono::milliseconds kForever{-1};
    bool pendingWithin(std::chrono::milliseconds limit);
    // Ends a pendingWithin in progress (or the next one) at once; any thread.
    void interruptWait();
    // Lets the signals reach the calling thread from now on: for an event loop
    // that watches descriptor() itself.
    void deliverHere();

private:
    int interruptEnds_[2] = {-1, -1};  // a pipe: readable once interruptWait was called
    sigset_t previousMask_{};          // the constructing thread's mask before the watch
    sigset_t waitingMask_{};           // that mask with both signals let through
};

}  // namespace zel
