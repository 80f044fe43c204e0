#pragma once

#include "net/LineHub.h"
#include "web/PictureSnapshot.h"

namespace zel::web {

// What the web panel needs from the program that runs it: the module's
// picture for /api/state and the line hub its browsers join. Called on the
// event loop.
class WebBackend {
public:
    virtual ~WebBackend() = default;
    virtual PictureSnapshot picture() = 0;
    // Null when no line server runs.
    virtual LineHub* lineHub() = 0;
};

}  // namespace zel::web
