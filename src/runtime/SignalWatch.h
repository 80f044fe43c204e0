#pragma once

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
};

}  // namespace zel
