#pragma once

#include <chrono>

namespace zel {

// Turns SIGINT and SIGTERM into a readable descriptor, so that a program waits
// for them like for any other event (poll, a Qt socket notifier). One watch per
// process; it installs the handlers when constructed and restores the defaults
// when destroyed.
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

private:
    int interruptEnds_[2] = {-1, -1};  // a pipe: readable once interruptWait was called
};

}  // namespace zel
