#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LineClient.h"
#include "support/TempDir.h"
#include "zelsim/ControlClient.h"

namespace zel::test {

using namespace std::chrono_literals;

// Bytes the kernel still holds in the send queue of the server's end of the
// connection between 127.0.0.1:serverPort and 127.0.0.1:clientPort (from
// /proc/net/tcp); nothing when the connection is not listed.
std::optional<long> serverSendQueue(std::uint16_t serverPort, std::uint16_t clientPort);

// The zelsim program under a fresh temporary root, with a control client.
class ModelProcess {
public:
    explicit ModelProcess(const std::string& mode = "keyboard");
    // A second module under the root of `first`, in slot N (hidrawN, USB port 1-(N+1)).
    ModelProcess(const ModelProcess& first, unsigned slot);
    // Empty when the model came up; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    const std::string& root() const { return root_; }
    // One control command; its reply line, or "" when none came.
    std::string control(const std::string& command);
    ChildProcess& process() { return *process_; }

private:
    ModelProcess(const std::string& mode, const std::string& sharedRoot, unsigned slot);

    TempDir dir_;
    std::string root_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<sim::ControlClient> control_;
    std::string failure_;
};

// zelhost as a child process. Unless the caller gives other arguments it
// runs as a plain service (--no-tray, no display in its environment) on a
// port the system picks.
class HostProcess {
public:
    HostProcess(std::vector<std::string> arguments, std::vector<std::string> environment);
    // zelhost --no-tray --port 0 for the module under `hidRoot`.
    static std::unique_ptr<HostProcess> plainService(const std::string& hidRoot,
                                                     std::vector<std::string> moreArguments = {});

    // Waits for "Server socket started: N" and returns N; 0 when it did not come.
    std::uint16_t waitForPort(std::chrono::milliseconds limit = 15s);
    // Waits until the server on `port` passes the controller's lines to its
    // clients. It accepts and greets clients a moment before it is attached to
    // the controller, and a line produced in between reaches no one. The
    // collector starts after the attachment, so a client that it collects
    // shows that the server is attached.
    bool waitUntilAttached(std::uint16_t port, std::chrono::milliseconds limit = 15s);
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
};

// The environment changes that keep a child off any display.
std::vector<std::string> headlessEnvironment();

}  // namespace zel::test
