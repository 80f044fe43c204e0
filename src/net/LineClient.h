#pragma once

#include <string>

namespace zel {

// One client of the line service as the hub sees it: whatever carries its
// lines (a TCP socket, a browser's WebSocket, the MQTT bridge). The hub knows
// lines, not sockets.
//
// Both calls come on the event loop's thread, never two at once, and never
// after the client has left the hub (LineMembership::leave). Neither may block:
// the loop serves every other client meanwhile.
class LineClient {
public:
    virtual ~LineClient() = default;

    // One line for this client, without its "\r\n": the greeting (first, and
    // possibly several lines joined by "\r\n"), an echo, a notification or a
    // reply meant for it alone. The hub has counted `line.size() + 2` bytes
    // as pending for the client; the client reports them with
    // LineMembership::outputTaken once its transport has passed them on.
    virtual void deliver(const std::string& line) = 0;

    // The hub ends the client: it held back too much output, took nothing for
    // too long, or the hub is going down. `why` is for the client's own log or
    // close reason. The client stops reading, closes what it holds and then
    // calls LineMembership::leave (at once or once its transport has closed).
    virtual void close(const std::string& why) = 0;
};

}  // namespace zel
