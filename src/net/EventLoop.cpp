#include "net/EventLoop.h"

#include <system_error>

#include "runtime/ThreadName.h"

namespace zel {

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() { stop(); }

bool EventLoop::start() {
    if (thread_.joinable()) return true;
    // Without work the loop would return at once while no client is connected.
    keepRunning_.emplace(context_.get_executor());
    context_.restart();
    try {
        thread_ = std::thread([this] {
            nameThisThread("event-loop");
            context_.run();
        });
    } catch (const std::system_error&) {
        keepRunning_.reset();
        return false;
    }
    threadId_ = thread_.get_id();
    return true;
}

void EventLoop::stop() {
    keepRunning_.reset();
    context_.stop();
    if (thread_.joinable() && !onLoopThread()) thread_.join();
    if (thread_.joinable()) thread_.detach();  // stopped from a handler: it ends on its own
    threadId_ = {};
}

}  // namespace zel
