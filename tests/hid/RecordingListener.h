#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "report/ReportBuffer.h"
#include "hid/HidPort.h"

namespace zel::test {

// Keeps every report it is given; tests wait for a count. Held, it keeps each
// delivery waiting until the gate opens: a listener far slower than the device.
class RecordingListener : public ReportListener {
public:
    enum class Delivery { Immediate, HeldUntilOpened };

    explicit RecordingListener(HidPort* port, Delivery delivery = Delivery::Immediate)
        : ReportListener(port, AttachLater{}), gateOpen_(delivery == Delivery::Immediate) {
        attachToPort();
    }
    ~RecordingListener() override {
        openGate();
        detachFromPort();
    }

    void onReport(const ReportBuffer& report) override {
        std::unique_lock<std::mutex> lock(mutex_);
        reports_.push_back(report);
        changed_.notify_all();
        changed_.wait(lock, [this] { return gateOpen_; });
    }

    void openGate() {
        std::lock_guard<std::mutex> guard(mutex_);
        gateOpen_ = true;
        changed_.notify_all();
    }

    // True once `count` reports have arrived (the last may still be held).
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
    bool gateOpen_;
};

}  // namespace zel::test
