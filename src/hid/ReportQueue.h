#pragma once

// Inside the HID layer only: the queue between the port's reader and its delivery thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "hid/DeviceReader.h"
#include "hid/HidPort.h"

namespace zel {

// Reports read from the device and not yet handed to the listener, in arrival
// order. The reader only reads into it, so the device is drained however long a
// listener takes; the delivery thread takes out all that is there at once.
class ReportQueue {
public:
    // At most this many reports (and one read's worth) wait here, and as many
    // again may be in the delivery thread's hands: about 10 MB at worst.
    static constexpr std::size_t kCapacity = HidPort::kQueuedReportLimit;
    using Reports = std::deque<ReceivedReport>;

    // Empty and accepting again, for a fresh reader and delivery thread.
    void reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.clear();
        inputEnded_ = false;
        closed_ = false;
    }

    // Moves the reports of `batch` to the end of the queue, waiting while it is
    // full. False once closed.
    bool push(std::vector<ReceivedReport>& batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        roomChanged_.wait(lock, [this] { return closed_ || reports_.size() < kCapacity; });
        if (closed_) return false;
        bool wasEmpty = reports_.empty();
        for (ReceivedReport& report : batch) reports_.push_back(std::move(report));
        batch.clear();
        lock.unlock();
        // The delivery thread waits only on an empty queue.
        if (wasEmpty) arrived_.notify_one();
        return true;
    }

    // Moves every waiting report, oldest first, into the empty `taken`, waiting
    // for at least one. False once closed, or once the input has ended and
    // everything before its end has been taken. Calling it again says that
    // everything taken before has been handed on.
    bool takeAll(Reports& taken) {
        std::unique_lock<std::mutex> lock(mutex_);
        delivering_ = false;
        arrived_.wait(lock, [this] { return closed_ || inputEnded_ || !reports_.empty(); });
        if (closed_ || reports_.empty()) return false;
        bool wasFull = reports_.size() >= kCapacity;
        taken.swap(reports_);
        delivering_ = true;
        lock.unlock();
        if (wasFull) roomChanged_.notify_one();
        return true;
    }

    // True when every report queued so far has been handed on: nothing waits,
    // and the delivery thread holds none. Only the reader queues, so for the
    // reader this stays true until it queues again.
    bool allHandedOn() {
        std::lock_guard<std::mutex> guard(mutex_);
        return !closed_ && reports_.empty() && !delivering_;
    }

    // No more reports will come: what is queued is still delivered.
    void endInput() {
        std::lock_guard<std::mutex> guard(mutex_);
        inputEnded_ = true;
        arrived_.notify_all();
    }

    // Discards what is queued and wakes both threads at once.
    void close() {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        reports_.clear();
        arrived_.notify_all();
        roomChanged_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable roomChanged_;
    Reports reports_;
    bool inputEnded_ = false;
    bool closed_ = false;
    bool delivering_ = false;  // the delivery thread holds reports it took
};

}  // namespace zel
