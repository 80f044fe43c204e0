#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "hid/UniqueFd.h"

namespace zel::sim {

// A client of the virtual module's control socket: one command line out, one
// reply line back.
class ControlClient {
public:
    explicit ControlClient(const std::string& controlPath);
    bool connected() const { return fd_.valid(); }

    // The reply line without its line end, or nothing when the connection fails
    // or no reply arrives within the time-out.
    std::optional<std::string> request(const std::string& line,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    UniqueFd fd_;
    std::string input_;
};

}  // namespace zel::sim
