#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "runtime/LineService.h"

namespace zel::fuzz {

// Stands in for the server: checks every line the controller hands to the
// clients. A line is at most 500 characters and holds no line end, or a
// client would read it as two lines (the second one of the sender's making).
class CheckingServer : public ServerLink {
public:
    void sendToAll(const std::string& text) override {
        check(text.size() <= 500, "a line to the clients is longer than 500 characters");
        check(text.find_first_of("\r\n") == std::string::npos, "a line to the clients holds a line end");
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(text);
    }

    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace zel::fuzz
