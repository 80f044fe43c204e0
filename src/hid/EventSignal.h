#pragma once

// Inside the HID layer only: the eventfd signals that wake the port's reader.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zel {

// A fresh signal, not set; -1 when none could be made.
inline int makeEventSignal() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Sets the signal: a poll on it sees it readable until it is taken.
inline void raiseEventSignal(int fd) {
    std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Takes the signal, however often it was raised (nothing happens when it is not set).
inline void takeEventSignal(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace zel
