#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/LineService.h"

namespace zel::test {

// Stands in for the server: records every line sent to the clients.
class LineRecorder : public ServerLink {
public:
    void sendToAll(const std::string& text) override;
    std::vector<std::string> lines() const;
    void clear();
    bool waitForLines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // True once a line starting with `prefix` has been sent.
    bool waitForLine(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace zel::test
