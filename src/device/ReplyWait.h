#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "report/ReportBuffer.h"

namespace zel {

// The hand-over of the module's answers between the HID reader thread and a
// thread that waits for one. The waiter arms it (status -1) with the id its
// answer will carry, writes its request and waits; the reader records every
// incoming report and, for an answering report, the status together with a
// copy of that report, so a key report that arrives afterwards cannot replace
// the answer the waiter reads.
//
// While a wait is armed, an answering report with another id is the late
// answer to an earlier request (a version query, a relay report) and does not
// end it: taken as the answer, it would shift every answer of a transfer by
// one request. An unknown report ends any wait, as a failure.
class ReplyWait {
public:
    static constexpr std::int32_t kPending = -1;

    struct Answer {
        std::int32_t status = kPending;  // -1: no answer within the limit
        ReportBuffer report;             // the answering report; empty after a time-out
        bool deviceLost = false;         // ended because the device went away
    };

    // Marks an answer with this report id as awaited.
    void arm(std::uint8_t answerId);
    // Any incoming report: becomes the last report, ends no wait.
    void recordReport(const ReportBuffer& report);
    // An answering report: becomes the last report and, unless a wait for
    // another id is armed, the answer with its status.
    void recordAnswer(const ReportBuffer& report, std::int32_t status);
    // A report nobody knows: becomes the last report and the answer with its status.
    void recordUnknown(const ReportBuffer& report, std::int32_t status);
    // Sets a final status and wakes a waiter (used on destruction).
    void release(std::int32_t status);

    // Ends the wait in progress and every later one at once, as time-outs: for
    // an owner that shuts down while a transfer still talks to the module.
    void abandon();
    // Waits wait for answers again after abandon (and after a lost device).
    void resume();

    // The device went away: ends the wait in progress and every later one at
    // once, with the status -1 and deviceLost set, until deviceBack (or resume).
    void deviceGone();
    // The device answers again (it was reopened): waits last as long as they may.
    void deviceBack();
    bool deviceLost() const;

    // Waits until the status leaves -1 or the limit passes; woken at once by an answer.
    Answer wait(std::chrono::milliseconds limit);

    // True once the wait in progress has its answer or was given up.
    bool settled() const;

    std::int32_t status() const { return status_.load(); }
    ReportBuffer lastReport() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::atomic<std::int32_t> status_{kPending};
    bool armed_ = false;
    bool abandoned_ = false;
    bool deviceLost_ = false;
    std::uint8_t answerId_ = 0;
    ReportBuffer lastReport_;
    ReportBuffer answer_;
};

}  // namespace zel
