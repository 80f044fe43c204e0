/*
 * Lets one thread sleep until another records the answer it needs, or until the wait is given up.
 * All state changes under one mutex, and whatever can end a wait also notifies the condition
 * variable. The order is arm, send the request, then wait.
 */
#include "device/ReplyWait.h"

namespace zel {

void ReplyWait::arm(std::uint8_t answerId) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Arming resets the status, so the previous answer cannot end the new wait. Done after
    // sending, it could wipe out an answer that had already come.
    armed_ = true;
    answerId_ = answerId;
    status_ = kPending;
}

void ReplyWait::recordReport(const ReportBuffer& report) {
    std::lock_guard<std::mutex> hold(mutex_);
    lastReport_ = report;
}

void ReplyWait::recordAnswer(const ReportBuffer& report, std::int32_t status) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lastReport_ = report;
        if (armed_ && report.id() != answerId_) return;  // the late answer to an earlier request
        answer_ = report;
        status_ = status;
    }
    // Notified after the lock is released, so the woken waiter need not block on the mutex again.
    answered_.notify_all();
}

void ReplyWait::recordUnknown(const ReportBuffer& report, std::int32_t status) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lastReport_ = report;
        answer_ = report;
        status_ = status;
    }
    answered_.notify_all();
}

void ReplyWait::release(std::int32_t status) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        status_ = status;
    }
    answered_.notify_all();
}

void ReplyWait::abandon() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        abandoned_ = true;
    }
    answered_.notify_all();
}

void ReplyWait::resume() {
    // Clearing the flags can only prolong a wait, so nobody is notified.
    std::lock_guard<std::mutex> hold(mutex_);
    abandoned_ = false;
    deviceLost_ = false;
}

void ReplyWait::deviceGone() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        deviceLost_ = true;
    }
    answered_.notify_all();
}

void ReplyWait::deviceBack() {
    std::lock_guard<std::mutex> hold(mutex_);
    deviceLost_ = false;
}

bool ReplyWait::deviceLost() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return deviceLost_;
}

ReplyWait::Answer ReplyWait::wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested before sleeping, so an answer recorded between arm and wait returns
    // at once, and spurious wake-ups do not end the wait.
    bool answered = answered_.wait_for(
        hold, limit, [this] { return abandoned_ || deviceLost_ || status_.load() != kPending; });
    // Until the next arm, an answer with any id is accepted and updates the status.
    armed_ = false;
    Answer answer;
    if (abandoned_) return answer;  // a time-out, whatever arrived meanwhile
    answer.status = status_.load();
    // An answer that came before the device ended is still the answer.
    if (answer.status == kPending) answer.deviceLost = deviceLost_;
    // While the status is pending, answer_ may still hold an earlier request's report, so it is
    // not handed out.
    if (answered && answer.status != kPending) answer.report = answer_;
    return answer;
}

bool ReplyWait::settled() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return abandoned_ || deviceLost_ || status_.load() != kPending;
}

ReportBuffer ReplyWait::lastReport() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lastReport_;
}

}  // namespace zel
