/*
 * Lets a test drive code written against FlasherView without a screen. The test sets the answer
 * fields, starts the work, and calls runPostedUntil, which runs the queued tasks one at a time on
 * the test's own thread. The mutex covers only the task queue and stateChanges is atomic; the
 * other fields are plain, so they must not be touched from two threads at once.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelburn/FlasherView.h"

namespace zel::burn_test {

// A window without widgets: answers the dialogs from its fields, records what
// it was asked and shown, and keeps posted tasks until the test runs them.
class ScriptedView final : public FlasherView {
public:
    void showMessage(const std::string& text) override { messages.push_back(text); }
    bool confirm(const std::string& question) override {
        questions.push_back(question);
        return confirmAnswer;
    }
    bool askWriteAboveLimit() override {
        ++writeAboveLimitAsked;
        return writeAboveLimit;
    }
    std::optional<MemoryType> askEepromType() override {
        ++eepromTypeAsked;
        return eepromType;
    }
    std::optional<std::string> askOpenFile() override { return openFile; }
    std::optional<std::string> askSaveFile(const std::string& initialName) override {
        saveInitialName = initialName;
        return saveFile;
    }
    // Three outcomes: nothing when rangeAccepted is false, the offered texts when range is empty,
    // otherwise range.
    std::optional<AddressRangeText> askRange(const AddressRangeText& initial) override {
        rangeInitial = initial;
        if (!rangeAccepted) return std::nullopt;
        return range.value_or(initial);
    }
    std::optional<CompareChoice> askCompare(const CompareChoice& initial) override {
        compareInitial = initial;
        if (!compareChoice) return std::nullopt;
        // The callback edits a copy, so compareInitial still shows what was offered.
        CompareChoice choice = initial;
        compareChoice(choice);
        return choice;
    }
    void showResults(const std::string& text) override { results.push_back(text); }
    void setWaitCursor(bool on) override { waitCursor = on; }

    void stateChanged() override {
        // Counted before the hook runs, so the hook sees the new number. The hook runs on the
        // calling thread.
        ++stateChanges;
        if (onStateChanged) onStateChanged();
    }
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(task));
        }
        // Notified after the lock is released, so the woken thread need not wait for it.
        postedChanged_.notify_all();
    }

    // Runs posted tasks until `done` holds; false when it did not within the limit.
    bool runPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // One deadline for the whole loop, not for each wait. A task already queued still runs
        // after it, since the wait tests the queue first.
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Asked before each task, so tasks left over stay queued for the next call. A condition
        // that turns true during the wait is noticed only once another task has run.
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!postedChanged_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return false;
            std::function<void()> task = std::move(posted_.front());
            posted_.pop_front();
            // The task runs unlocked because it may call post, which takes this same non-recursive
            // mutex.
            lock.unlock();
            task();
        }
        return true;
    }

    // Answers.
    bool confirmAnswer = true;
    bool writeAboveLimit = false;
    std::optional<MemoryType> eepromType = MemoryType::InternalEeprom;
    std::optional<std::string> openFile = std::string("firmware.hex");
    std::optional<std::string> saveFile = std::string("out.hex");
    bool rangeAccepted = true;
    std::optional<AddressRangeText> range;            // nothing: keep the initial texts
    std::function<void(CompareChoice&)> compareChoice = [](CompareChoice&) {};  // empty: Cancel

    // Observations.
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<std::string> results;
    int writeAboveLimitAsked = 0;
    int eepromTypeAsked = 0;
    std::string saveInitialName;
    std::optional<AddressRangeText> rangeInitial;
    std::optional<CompareChoice> compareInitial;
    bool waitCursor = false;
    std::atomic<int> stateChanges{0};
    std::function<void()> onStateChanged;

private:
    std::mutex mutex_;
    std::condition_variable postedChanged_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace zel::burn_test
