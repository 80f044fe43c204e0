#pragma once

#include <string>

#include "net/FileDescriptor.h"
#include "web/PictureSnapshot.h"

namespace zel::web {

// What the web panel needs from the program that runs it: the module's
// picture for /api/state and a way to make a browser a client of the line
// server. Called on the web server's thread.
class WebBackend {
public:
    virtual ~WebBackend() = default;
    virtual PictureSnapshot picture() = 0;
    // Serves `socket` (one end of a connected stream socket pair) as a line
    // client named `name`. False (and the socket closed) when it was refused,
    // for example because the client limit is reached or no server runs.
    virtual bool adoptLineClient(FileDescriptor socket, const std::string& name) = 0;
    // True when the line server has as many clients as it takes: asked after
    // a refusal, to tell the browser why.
    virtual bool lineClientsFull() = 0;
};

}  // namespace zel::web
