#include "net/TurnQueue.h"

namespace zel {

void TurnQueue::enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!busy_) {
        busy_ = true;
        return;
    }
    // Each waiter has its own condition, so a leaving turn wakes exactly the next one.
    Waiter self;
    waiting_.push_back(&self);
    self.granted.wait(lock, [&self] { return self.ready; });
}

void TurnQueue::leave() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->ready = true;  // the turn passes straight on: busy_ stays set
    next->granted.notify_one();
}

std::size_t TurnQueue::waitingCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiting_.size();
}

}  // namespace zel
