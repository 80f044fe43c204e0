#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::bench {

// What a replay did: how many requests were answered before it stopped, and
// why it stopped early (empty when every request had its answer).
struct ReplayOutcome {
    std::size_t answered = 0;
    std::string failure;
};

// The floor for a request-and-answer exchange: on the calling thread alone, opens
// the module's device path as a program would and sends each request in turn,
// blocking on its answer before the next. An answer must carry its request's
// report id (the flasher answers every request so, errors aside); a silent module
// stops the replay after `answerLimit`.
ReplayOutcome replayRequests(const std::string& devicePath, const std::vector<std::vector<std::uint8_t>>& requests,
                             std::chrono::milliseconds answerLimit);

}  // namespace zel::bench
