#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/LineService.h"
#include "support/Conditions.h"
#include "support/LineClient.h"
#include "support/LogCapture.h"

namespace zel::test {

using namespace std::chrono_literals;

// A recording stand-in for the device controller: executes lines by
// recording them and, when echo is on, sending each back to all clients the
// way the controller announces a change (under its notification lock).
class RecordingService : public LineService {
public:
    static const std::string kGreeting;
    static const std::vector<std::string> kGreetingLines;

    bool execute(const std::string& line) override;
    std::string describeState() override { return kGreeting; }
    void setServer(ServerLink* server) override;

    // Sends a line the way the controller does (nothing when no server is attached).
    void notify(const std::string& line);

    std::vector<std::string> executed() const;
    // Lines whose execution has returned (executed() lists them as they start).
    int completed() const { return completed_; }
    std::vector<ServerLink*> serverHistory() const;

    bool echo = true;
    std::chrono::milliseconds executeDelay{0};

private:
    mutable std::recursive_mutex notificationLock_;
    ServerLink* server_ = nullptr;
    mutable std::mutex recordLock_;
    std::vector<std::string> executed_;
    std::vector<ServerLink*> serverHistory_;
    std::atomic<int> completed_{0};
};

}  // namespace zel::test
