#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/ReportBuffer.h"

namespace zel {

// The hand-over of the module's answers between the HID reader thread and a
// thread that waits for one. The waiter arms it (status -1), writes its
// request and waits; the reader records every incoming report and, for an
// answering report, the status together with a copy of that report, so a key
// report that arrives afterwards cannot replace the answer the waiter reads.
class ReplyWait {
public:
    static constexpr std::int32_t kPending = -1;

    struct Answer {
        std::int32_t status = kPending;  // -1: no answer within the limit
        ReportBuffer report;             // the answering report; empty after a time-out
    };

    // Marks an answer as awaited.
    void arm();
    // Any incoming report: becomes the last report, ends no wait.
    void recordReport(const ReportBuffer& report);
    // An answering report: becomes the last report and the answer, with its status.
    void recordAnswer(const ReportBuffer& report, std::int32_t status);
    // Sets a final status and wakes a waiter (used on destruction).
    void release(std::int32_t status);

    // Waits until the status leaves -1 or the limit passes; woken at once by an answer.
    Answer wait(std::chrono::milliseconds limit);

    std::int32_t status() const { return status_.load(); }
    ReportBuffer lastReport() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::atomic<std::int32_t> status_{kPending};
    ReportBuffer lastReport_;
    ReportBuffer answer_;
};

}  // namespace zel
