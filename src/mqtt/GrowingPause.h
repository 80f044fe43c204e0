#pragma once

#include <algorithm>
#include <chrono>

namespace zel::mqtt {

// The pauses between attempts: 1 s, doubling up to 60 s, back to 1 s after a success.
class GrowingPause {
public:
    static constexpr std::chrono::seconds kShortest{1};
    static constexpr std::chrono::seconds kLongest{60};

    std::chrono::seconds next() {
        std::chrono::seconds pause = current_;
        current_ = std::min(current_ * 2, kLongest);
        return pause;
    }
    void reset() { current_ = kShortest; }

private:
    std::chrono::seconds current_ = kShortest;
};

// When to try the broker again. A connection that had lasted and then broke
// is followed by quick attempts for a few seconds: a broker restarting is
// back within them, and commands sent meanwhile are lost until the bridge is.
// Everything else waits the growing pauses: a refusal, a broker that does not
// answer, and a connection that died soon after it was made, which is what
// two bridges with the same client id do to each other; only the loss of a
// connection that lasted starts them from 1 s again.
class ReconnectPause {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuick{250};
    static constexpr std::chrono::seconds kQuickPhase{5};
    // A connection that lived this long had lasted (unless the broker said
    // that another client took it over).
    static constexpr std::chrono::seconds kLasting{10};

    // A lasting connection broke at `now`.
    void lastingConnectionLost(Clock::time_point now) {
        growing_.reset();
        quickUntil_ = now + kQuickPhase;
    }
    // The broker refused the connection: quick attempts would only be refused too.
    void refused() { quickUntil_ = Clock::time_point{}; }

    Clock::duration next(Clock::time_point now) {
        if (now < quickUntil_) return kQuick;
        return growing_.next();
    }

private:
    GrowingPause growing_;
    Clock::time_point quickUntil_{};
};

}  // namespace zel::mqtt
