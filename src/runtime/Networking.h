#pragma once

namespace zel {

// Process-wide network start-up. On Linux there is no socket library to
// start; what remains is to keep a write to a closed peer from killing the
// process with SIGPIPE. Both calls keep their place in the programs' order.
bool startNetworking(int major, int minor);
void stopNetworking();
bool networkingStarted();

}  // namespace zel
