/*
 * Holds answers, mode switches and a sudden departure in one queue, handled in order as they fall
 * due. Every answer gets the same latency, so the front entry is the earliest.
 */
#include "zelsim/DeviceFace.h"

namespace zel::sim {

void DeviceFace::queueAnswers(std::vector<Bytes> answers, std::optional<SwitchRequest> switchRequest) {
    Clock::time_point due = Clock::now() + latency_;
    for (Bytes& answer : answers) outgoing_.push_back({due, std::move(answer), std::nullopt});
    // Queued last with the same due time, so the answers leave before the face disappears.
    if (switchRequest) outgoing_.push_back({due, {}, switchRequest});
}

void DeviceFace::vanishSoon() {
    outgoing_.clear();
    outgoing_.push_back({Clock::now(), {}, std::nullopt, true});
}

std::optional<SwitchRequest> DeviceFace::fireDue(Clock::time_point now) {
    while (!outgoing_.empty() && outgoing_.front().due <= now) {
        // Moved out first, because disappear may clear the queue.
        Outgoing next = std::move(outgoing_.front());
        outgoing_.pop_front();
        if (!next.report.empty()) sendToAll(next.report);
        if (next.vanish) disappear();
        if (next.switchRequest) {
            disappear();
            return next.switchRequest;
        }
    }
    return std::nullopt;
}

std::optional<DeviceFace::Clock::time_point> DeviceFace::nextDue() const {
    if (outgoing_.empty()) return std::nullopt;
    return outgoing_.front().due;
}

}  // namespace zel::sim
