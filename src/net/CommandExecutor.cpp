/*
 * Runs queued jobs one by one on a worker thread. queue appends under mutex_ and signals; the
 * thread takes the front job and calls it with the lock released, so others can queue meanwhile.
 * After a stop, queue refuses jobs until start clears stopping_.
 */
#include "net/CommandExecutor.h"

#include "runtime/ThreadName.h"

namespace zel {

CommandExecutor::~CommandExecutor() { stop(kStopLimitMs); }

bool CommandExecutor::start() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = false;
    }
    return WorkerThread::start();
}

bool CommandExecutor::stop(std::uint32_t limitMs) {
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    // What the dropped jobs hold goes here, outside the lock.
    dropped.clear();
    return WorkerThread::stop(limitMs);
}

bool CommandExecutor::queue(Job job) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

std::size_t CommandExecutor::waitingCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return jobs_.size();
}

void CommandExecutor::run() {
    nameThisThread(threadName_);
    for (;;) {
        // Declared inside the loop, so what a finished job holds is released before the next wait.
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Checked before the queue is touched, so a stop wins over waiting jobs.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace zel
