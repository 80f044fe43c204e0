/*
 * Collects the lines handed to sendToAll under one mutex, so that a sending thread and a waiting
 * test can share them; each new line wakes the waiters, which then look at the list again.
 */
#include "support/LineRecorder.h"

#include <algorithm>

namespace zel::test {

void LineRecorder::sendToAll(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(text);
    changed_.notify_all();
}

std::vector<std::string> LineRecorder::lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
}

void LineRecorder::clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
}

bool LineRecorder::waitForLines(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested before the first wait, so lines recorded before the call count as
    // well.
    return changed_.wait_for(hold, limit, [&] { return lines_.size() >= count; });
}

bool LineRecorder::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    });
}

}  // namespace zel::test
