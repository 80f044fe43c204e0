#include "runtime/WorkerThread.h"

#include <chrono>
#include <system_error>

namespace zel {

// Qualified: a subclass is already gone here, so its own stop must not be called.
WorkerThread::~WorkerThread() { WorkerThread::stop(kStopLimitMs); }

bool WorkerThread::start() {
    std::lock_guard<std::mutex> handleGuard(handleMutex_);
    if (!state_->finished.load()) return true;
    if (thread_.joinable()) thread_.join();  // the previous run has returned
    state_->runFlag = true;
    state_->finished = false;
    try {
        thread_ = std::thread([this, state = state_] {
            run();
            markFinished(*state);
        });
    } catch (const std::system_error&) {
        state_->runFlag = false;
        state_->finished = true;
        return false;
    }
    return true;
}

void WorkerThread::markFinished(State& state) {
    std::lock_guard<std::mutex> guard(state.finishMutex);
    state.runFlag = false;
    state.finished = true;
    state.finishedChanged.notify_all();
}

bool WorkerThread::waitUntilFinished(std::uint32_t limitMs) {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.finishMutex);
    auto isFinished = [&state] { return state.finished.load(); };
    if (limitMs == kWaitForever) {
        state.finishedChanged.wait(lock, isFinished);
        return true;
    }
    // A limit of 0 still gives the thread one short moment, as one poll did.
    auto limit = std::chrono::milliseconds(limitMs == 0 ? 10 : limitMs);
    return state.finishedChanged.wait_for(lock, limit, isFinished);
}

bool WorkerThread::stop(std::uint32_t limitMs) {
    state_->runFlag = false;
    std::lock_guard<std::mutex> handleGuard(handleMutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Stopped from its own thread: it cannot wait for itself.
        thread_.detach();
        return state_->finished.load();
    }
    bool finished = waitUntilFinished(limitMs);
    if (thread_.joinable()) {
        if (finished) {
            thread_.join();
        } else {
            thread_.detach();  // abandoned: it keeps running on its own
        }
    }
    return finished;
}

}  // namespace zel
