#include "runtime/WorkerThread.h"

#include <chrono>
#include <system_error>

namespace zel {

// Qualified: a subclass is already gone here, so its own stop must not be called.
WorkerThread::~WorkerThread() { WorkerThread::stop(kStopLimitMs); }

bool WorkerThread::start() {
    std::lock_guard<std::mutex> handleGuard(handleMutex_);
    if (!finished_.load()) return true;
    if (thread_.joinable()) thread_.join();  // the previous run has returned
    runFlag_ = true;
    finished_ = false;
    try {
        thread_ = std::thread(&WorkerThread::entry, this);
    } catch (const std::system_error&) {
        runFlag_ = false;
        finished_ = true;
        return false;
    }
    return true;
}

void WorkerThread::entry() {
    run();
    std::lock_guard<std::mutex> guard(finishMutex_);
    runFlag_ = false;
    finished_ = true;
    finishedChanged_.notify_all();
}

bool WorkerThread::waitUntilFinished(std::uint32_t limitMs) {
    std::unique_lock<std::mutex> lock(finishMutex_);
    auto isFinished = [this] { return finished_.load(); };
    if (limitMs == kWaitForever) {
        finishedChanged_.wait(lock, isFinished);
        return true;
    }
    // A limit of 0 still gives the thread one short moment, as one poll did.
    auto limit = std::chrono::milliseconds(limitMs == 0 ? 10 : limitMs);
    return finishedChanged_.wait_for(lock, limit, isFinished);
}

bool WorkerThread::stop(std::uint32_t limitMs) {
    runFlag_ = false;
    std::lock_guard<std::mutex> handleGuard(handleMutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Stopped from its own thread: it cannot wait for itself.
        thread_.detach();
        return finished_.load();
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
