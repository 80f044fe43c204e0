#pragma once

// Rigs and probes for the fault, load and bad-input tests: the virtual module
// with a port and a controller in this process, zelhost as a child process on
// its built-in module, a plain line client, and counts of threads and memory.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "commands/CommandInterpreter.h"
#include "device/DeviceController.h"
#include "transfer/ProgressListener.h"
#include "hid/HidPort.h"
#include "runtime/LineService.h"
#include "support/ChildProcess.h"
#include "support/Conditions.h"
#include "support/LineClient.h"
#include "support/LineRecorder.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "zelsim/ControlClient.h"
#include "zelsim/ModuleHost.h"

namespace zel::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often `piece` stands in `text`, not overlapping.
int countOf(const std::string& text, const std::string& piece);

// From /proc/PID/status: resident memory in KiB and the thread count; -1 when unreadable.
long residentKib(pid_t pid);
long threadsOf(pid_t pid);
// The names of the process's threads, sorted: "commands, event-loop, ...".
std::vector<std::string> threadNamesOf(pid_t pid);
// How many of them are called `name`.
long threadsNamed(pid_t pid, const std::string& name);
std::string joined(const std::vector<std::string>& names);
// Open descriptors (entries of /proc/PID/fd); -1 when unreadable.
long descriptorsOf(pid_t pid);
// Processor time used so far, user and system (from /proc/PID/stat); negative when unreadable.
std::chrono::milliseconds processorTimeOf(pid_t pid);

// The outcomes of the memory transfers: (operation, code) for each Done and
// Failed, in order; the code of Done is 0.
class OutcomeRecorder : public ProgressListener {
public:
    void notify(std::uint8_t quiet, ProgressCode code, int a, int b) override;
    // The outcome of the last transfer; (0, 1000) when none finished.
    std::pair<int, int> last() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> outcomes_;
};

// The identity the finder would give the module in `mode`, at `devicePath`.
std::unique_ptr<HidDeviceInfo> moduleIdentity(sim::Mode mode, const std::string& devicePath);

// The virtual module in this process, a port on it and a controller whose
// reply wait gives up after `replyLimit`, so that time-outs cost milliseconds.
class ModuleRig {
public:
    static constexpr std::chrono::milliseconds kShortReplyLimit{150};

    static constexpr std::uint32_t kShortSwitchTimeMs = 200;

    explicit ModuleRig(sim::Mode mode, std::chrono::milliseconds replyLimit = kShortReplyLimit,
                       std::uint32_t latencyUs = 0);
    ~ModuleRig();

    // Empty when module, port and controller came up and the open sequence reached the module.
    const std::string& failure() const { return failure_; }

    // A new port and controller on whatever the module presents now, the way a
    // program reconnects after the module came back (the old ones go first);
    // replyLimit, when given, replaces the reply wait from then on.
    bool reconnect(sim::Mode mode, std::optional<std::chrono::milliseconds> replyLimit = std::nullopt);

    // A thread that waits until the module has received `total` reports and
    // then runs `action` (unplug, mute, an error report); joined by the rig.
    void whenReceived(std::size_t total, std::function<void()> action);
    void joinActions();

    TempDir files;
    LineRecorder clients;
    OutcomeRecorder outcomes;
    std::unique_ptr<sim::ModuleHost> module;
    std::unique_ptr<HidPort> port;
    std::unique_ptr<DeviceController> controller;
    std::unique_ptr<MemoryTransfer> transfer;
    std::unique_ptr<CommandInterpreter> interpreter;

private:
    void connect(sim::Mode mode);

    TempDir root_;
    std::chrono::milliseconds replyLimit_;
    std::string failure_;
    std::vector<std::thread> actions_;
};

// zelhost --no-tray --simulate --port 0 as a child process, with a control
// client on its virtual module.
class HostUnderTest {
public:
    // `environment` as for ChildProcess, on top of the display being taken away.
    // With a descriptor limit, zelhost starts with that as its soft and hard
    // limit, as under `ulimit -n`.
    explicit HostUnderTest(std::vector<std::string> moreArguments = {}, std::vector<std::string> environment = {},
                           int descriptorLimit = 0);
    ~HostUnderTest();

    // Empty when the host is serving; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    ChildProcess& process() { return process_; }
    // One control command to the virtual module; its reply, or "" when none came.
    std::string control(const std::string& command);

private:
    ChildProcess process_;
    std::unique_ptr<sim::ControlClient> control_;
    std::uint16_t port_ = 0;
    std::string failure_;
};

}  // namespace zel::test
