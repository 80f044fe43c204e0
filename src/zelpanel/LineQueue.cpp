/*
 * Passes lines between threads through a locked queue, first in, first out.
 */
#include "zelpanel/LineQueue.h"

namespace zel {

void LineQueue::enqueueLine(const std::string& line) {
    {
        LockHolder holder(lock_);
        if (!holder.held()) return;
        lines_.push_back(line);
    }
    if (wakeUp_) wakeUp_();
}

void LineQueue::drain(const Handler& handle) {
    LockHolder holder(lock_);
    if (!holder.held()) return;
    while (!lines_.empty()) {
        // Taken off the queue before the handler runs, so a nested drain starts with the next
        // line.
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        handle(line);
    }
}

bool LineQueue::empty() {
    LockHolder holder(lock_);
    return lines_.empty();
}

}  // namespace zel
