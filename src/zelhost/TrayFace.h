#pragma once

#include <functional>
#include <optional>

#include "runtime/SignalWatch.h"

namespace zel {

// The desktop face of zelhost: the start-up picture for a moment, then the
// notification-area icon with its one-item menu ("&Exit"), which ends the
// program, as SIGINT and SIGTERM do. The service runs on threads of its own.
// `settle` hears whether the display has a tray, as soon as that is known;
// unless it answers true (a tray, and in time) the face shows nothing and
// returns nothing. `stopService` is called on the window's thread before the
// program ends. Returns the exit status once the icon's face has ended.
// Only call when a display is present.
struct TrayCallbacks {
    std::function<bool(bool trayFound)> settle;
    std::function<void()> stopService;
};

bool displayPresent();
std::optional<int> runTrayFace(int argc, char** argv, SignalWatch& signalWatch, const TrayCallbacks& callbacks);

}  // namespace zel
