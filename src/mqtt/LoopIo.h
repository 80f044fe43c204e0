#pragma once

namespace zel::mqtt {

// The few system calls the bridge makes on the broker's socket, which belongs
// to the client library: the loop's waits are edge-triggered, so the bridge
// looks whether there is more before it waits again.

// Makes the TCP socket `fd` acknowledge what it has received at once rather
// than after the kernel's delay (up to 40 ms). A broker that runs with Nagle's
// algorithm (mosquitto's default) holds its next small packet, a command,
// until its last one is acknowledged; the kernel falls back to delaying, so
// this is said again after every read.
void acknowledgeAtOnce(int fd);

// Whether a read on `fd` would not block now: input waits, or the peer has
// closed or the socket failed. Never waits.
bool hasInput(int fd);

// Whether `fd` takes output now. Never waits.
bool takesOutput(int fd);

// A second descriptor of the socket `fd` (close-on-exec) for the loop to wait
// on, so that the library may close its own whenever it likes; -1 when none.
int waitingCopy(int fd);

}  // namespace zel::mqtt
