/*
 * Runs a race between the caller's look for a tray and a watching thread, decided by one state
 * under the mutex. Whichever side first moves it away from Looking settles who handles the
 * signals. A result in time ends the thread; after a timeout or a signal the thread stays in
 * charge, and the caller must wait for Stopped.
 */
#include "zelhost/TrayLookupLimit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/ThreadName.h"

namespace zel {

TrayLookupLimit::TrayLookupLimit(SignalWatch& signals, std::function<void()> stopService,
                                 std::chrono::milliseconds limit)
    : signals_(signals), stopService_(std::move(stopService)), limit_(limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    watcher_ = std::thread([this, deadline] {
        nameThisThread("tray-wait");
        watch(deadline);
    });
}

TrayLookupLimit::~TrayLookupLimit() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Stopping and Stopped stay as they are, so the join below lets a stop already under way
        // finish.
        if (state_ == State::Looking || state_ == State::TimedOut) state_ = State::NoTray;
    }
    signals_.interruptWait();
    if (watcher_.joinable()) watcher_.join();
}

TrayLookupLimit::Outcome TrayLookupLimit::settle(bool trayFound) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_ != State::Looking) return Outcome::WatchInCharge;
        state_ = trayFound ? State::Tray : State::NoTray;
    }
    signals_.interruptWait();
    watcher_.join();
    return trayFound ? Outcome::Tray : Outcome::NoTray;
}

void TrayLookupLimit::waitUntilStopped() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        callerWaits_ = true;
        changed_.wait(lock, [this] { return state_ == State::Stopped; });
    }
    watcher_.join();
}

void TrayLookupLimit::watch(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Rounding up avoids a busy loop at the end: 0.4 ms left becomes a wait of 1 ms, not of 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        bool timing = state_ == State::Looking;
        lock.unlock();
        bool signalled = signals_.pendingWithin(timing ? std::max(left, std::chrono::milliseconds(0))
                                                       : SignalWatch::kForever);
        lock.lock();
        // Checked before the signal, so a result settled during the wait wins even if a signal
        // came too.
        if (state_ == State::Tray || state_ == State::NoTray) return;  // the caller watches from now on
        if (signalled) return stopOnSignal(lock);
        if (state_ == State::Looking && std::chrono::steady_clock::now() >= deadline) {
            state_ = State::TimedOut;
            std::printf("No system tray within %g s (the display does not answer): zelhost runs as a plain service\n",
                        static_cast<double>(limit_.count()) / 1000.0);
            std::fflush(stdout);
        }
    }
}

// The look may still hang in the toolkit on the main thread, where nothing
// can reach it: once the service has stopped, the process ends from here,
// unless the caller already waits to end it the ordinary way.
void TrayLookupLimit::stopOnSignal(std::unique_lock<std::mutex>& lock) {
    state_ = State::Stopping;
    lock.unlock();
    stopService_();
    std::fflush(stdout);
    lock.lock();
    state_ = State::Stopped;
    // Read under the lock that waitUntilStopped takes to set it: either the waiting caller is
    // woken, or the process ends here without running destructors.
    if (callerWaits_) {
        changed_.notify_all();
        return;
    }
    std::_Exit(0);
}

}  // namespace zel
