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

}  // namespace zel::mqtt
