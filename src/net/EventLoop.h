#pragma once

#include <cstdint>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zel {

// The io_context on which zelhost's network I/O runs, on one thread of its own:
// accept, every client's reads and writes, the web panel, timers. It sleeps
// while nothing happens (no timer runs while every client is idle).
class EventLoop {
public:
    EventLoop();
    // stop().
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    boost::asio::io_context& context() { return context_; }
    // Starts the thread; false when it could not start.
    bool start();
    // Ends the loop's thread after the handler in progress; the handlers still
    // queued never run (their owners must not wait for them).
    void stop();
    // True on the loop's own thread.
    bool onLoopThread() const { return std::this_thread::get_id() == threadId_; }

private:
    boost::asio::io_context context_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keepRunning_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace zel
