#pragma once

#include <functional>

#include "runtime/SignalWatch.h"

namespace zel {

// The desktop face of zelhost: the start-up picture for a moment, then the
// notification-area icon with its one-item menu ("&Exit"), which ends the
// program, as SIGINT and SIGTERM do. `startService` is called once the window
// is up; `stopService` on the window's thread before the program ends.
// Returns the exit status. Only call when a display is present; when
// `trayWasAvailable` comes back false nothing was started and the caller runs
// the plain service instead.
struct TrayCallbacks {
    std::function<void()> startService;
    std::function<void()> stopService;
};

bool displayPresent();
int runTrayFace(int argc, char** argv, SignalWatch& signalWatch, const TrayCallbacks& callbacks, bool& trayWasAvailable);

}  // namespace zel
