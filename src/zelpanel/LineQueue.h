#pragma once

#include <deque>
#include <functional>
#include <string>

#include "runtime/Lock.h"

namespace zel {

// The lines the connection's reader hands to the window: appended on the
// reader thread, taken on the window's thread. Every appended line is followed
// by one wake-up, and the window empties the whole queue on each, so later
// wake-ups may find it empty.
class LineQueue {
public:
    using WakeUp = std::function<void()>;
    using Handler = std::function<void(const std::string& line)>;

    explicit LineQueue(WakeUp wakeUp = {}) : wakeUp_(std::move(wakeUp)) {}
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;
    virtual ~LineQueue() = default;

    // Appends a copy of `line` at the tail, then calls the wake-up outside the lock.
    void enqueueLine(const std::string& line);

    // Handles every queued line in arrival order while holding the lock, so
    // the reader waits meanwhile. The lock is recursive: a handler that runs
    // a nested event loop may drain again, and each line is still handled once.
    void drain(const Handler& handle);

    bool empty();

private:
    WakeUp wakeUp_;
    Lock lock_;
    std::deque<std::string> lines_;
};

}  // namespace zel
