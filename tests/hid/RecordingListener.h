#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "device/ReportBuffer.h"
#include "hid/HidPort.h"

namespace zel::test {

// Keeps every report it is given; tests wait for a count.
class RecordingListener : public ReportListener {
public:
    explicit RecordingListener(HidPort* port) : ReportListener(port, AttachLater{}) { attachToPort(); }
    ~RecordingListener() override { detachFromPort(); }

    void onReport(const ReportBuffer& report) override {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.push_back(report);
        changed_.notify_all();
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
    }

    std::vector<ReportBuffer> reports() {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReportBuffer> reports_;
};

}  // namespace zel::test
