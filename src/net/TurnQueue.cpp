#include "net/TurnQueue.h"

#include <algorithm>

namespace zel {

void TurnQueue::enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!busy_) {
        busy_ = true;
        return;
    }
    // Each waiter has its own condition, so a leaving turn wakes exactly the next one.
    auto self = waiting_.emplace(waiting_.end());
    self->granted.wait(lock, [&self] { return self->ready; });
    waiting_.erase(self);
}

void TurnQueue::leave() {
    std::lock_guard<std::mutex> guard(mutex_);
    auto next = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiter& waiter) { return !waiter.ready; });
    if (next == waiting_.end()) {
        busy_ = false;
        return;
    }
    next->ready = true;  // the turn passes straight on: busy_ stays set
    next->granted.notify_one();
}

std::size_t TurnQueue::waitingCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [](const Waiter& waiter) { return !waiter.ready; }));
}

}  // namespace zel
