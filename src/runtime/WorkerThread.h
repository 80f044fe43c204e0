#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace zel {

// Base of every object that owns one thread. The thread runs `run`, which
// checks `running()` at the top of each cycle and returns when it is false.
//
// `stop` asks the thread to end and waits up to a limit; a thread that does
// not end in time is abandoned (detached), never killed. Subclasses must stop
// their thread in their own destructor: by the time the base destructor runs,
// `run` of the subclass no longer exists. The flags live in a block that the
// thread holds too, so an abandoned thread that returns after its object has
// gone touches only that block; a `run` that may be abandoned must likewise
// use only what it holds itself.
class WorkerThread {
public:
    static constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
    static constexpr std::uint32_t kStopLimitMs = 5000;

    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    virtual ~WorkerThread();

    // True when a thread is running afterwards (also when one was running already).
    virtual bool start();
    // True when no thread of this object is running afterwards.
    virtual bool stop(std::uint32_t limitMs);

    bool finished() const { return state_->finished.load(); }

protected:
    virtual void run() {}
    bool running() const { return state_->runFlag.load(); }

private:
    struct State {
        std::atomic<bool> runFlag{false};
        std::atomic<bool> finished{true};
        std::mutex finishMutex;
        std::condition_variable finishedChanged;
    };
    static void markFinished(State& state);
    bool waitUntilFinished(std::uint32_t limitMs);

    const std::shared_ptr<State> state_ = std::make_shared<State>();
    std::mutex handleMutex_;  // guards thread_ between start and stop on different threads
    std::thread thread_;
};

}  // namespace zel
