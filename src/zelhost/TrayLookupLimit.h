#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/SignalWatch.h"

namespace zel {

// Bounds the look for a system tray. The display may never answer (a stale
// DISPLAY whose port some other program holds), and the toolkit's call that
// waits for it cannot be interrupted. So while the look goes on, a thread of
// this object keeps watch: SIGINT or SIGTERM stop the service and end the
// program at once; when the limit passes first, it says so once and the
// program is the plain service from then on, its result ignored.
class TrayLookupLimit {
public:
    static constexpr std::chrono::milliseconds kLimit{2000};

    enum class Outcome {
        Tray,          // a tray came in time: the caller shows its icon and watches the signals
        NoTray,        // none: the caller runs the plain service
        WatchInCharge  // the limit passed or a signal came: call waitUntilStopped
    };

    // `stopService` is called on the watching thread when a signal ends the
    // program; it must make the process ready to end (its output flushed).
    TrayLookupLimit(SignalWatch& signals, std::function<void()> stopService,
                    std::chrono::milliseconds limit = kLimit);
    ~TrayLookupLimit();
    TrayLookupLimit(const TrayLookupLimit&) = delete;
    TrayLookupLimit& operator=(const TrayLookupLimit&) = delete;

    // The look's result. Tray or NoTray when it came in time (the watch
    // ends); WatchInCharge when it came too late.
    Outcome settle(bool trayFound);
    // After WatchInCharge: returns once a signal has stopped the service.
    void waitUntilStopped();

private:
    enum class State { Looking, Tray, NoTray, TimedOut, Stopping, Stopped };

    void watch(std::chrono::steady_clock::time_point deadline);
    void stopOnSignal(std::unique_lock<std::mutex>& lock);

    SignalWatch& signals_;
    const std::function<void()> stopService_;
    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Looking;
    bool callerWaits_ = false;
    std::thread watcher_;
};

}  // namespace zel
