#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace zel::test {

// Collects what the debug log writes at a threshold while it lives; the
// previous threshold and the standard channel are back afterwards.
class LogCapture {
public:
    explicit LogCapture(int threshold = 0);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    void clear();
    int count(const std::string& piece) const;
    bool waitFor(const std::string& piece, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    int previousLevel_;
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace zel::test
