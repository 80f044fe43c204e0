/*
 * Ignores SIGPIPE on start and records that in an atomic flag; stopping clears the flag but leaves
 * the signal ignored.
 */
#include "runtime/Networking.h"

#include <atomic>
#include <csignal>

namespace zel {
namespace {
std::atomic<bool> started{false};
}

bool startNetworking(int /*major*/, int /*minor*/) {
    if (started.load()) return true;
    std::signal(SIGPIPE, SIG_IGN);
    started = true;
    return true;
}

void stopNetworking() { started = false; }

bool networkingStarted() { return started.load(); }

}  // namespace zel
