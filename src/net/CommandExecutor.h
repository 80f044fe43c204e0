#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "runtime/WorkerThread.h"

namespace zel {

// One thread that runs jobs one at a time in the order they were queued. The
// line hub has two: one carries out the clients' commands (the command turn:
// a command may wait 15 s for a silent module, and the event loop, which only
// queues here, never waits with it), one takes the greetings. It sleeps while
// nothing is queued.
class CommandExecutor final : public WorkerThread {
public:
    using Job = std::function<void()>;

    // `threadName`: how the thread shows in `top -H` (at most 15 characters).
    explicit CommandExecutor(const char* threadName) : threadName_(threadName) {}
    ~CommandExecutor() override;

    bool start() override;
    // Drops what is still queued, wakes the thread and waits for the command
    // in progress to return (up to `limitMs`).
    bool stop(std::uint32_t limitMs) override;

    // Queues `job` behind the ones already queued. False once stopped.
    bool queue(Job job);
    // Jobs queued and not yet begun.
    std::size_t waitingCount();

protected:
    void run() override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    const char* const threadName_;
};

}  // namespace zel
