// How quiet zelhost is while nothing happens, and how soon a returning module
// is served again. zelhost runs as a child process on a virtual module that
// this driver hosts, so the driver knows the moment the module's node appears.
//
//   bench_presence [--quick] [--idle-seconds N] [--cycles N]
//
// Figures: wake-ups per second summed over all of zelhost's threads (from the
// context-switch counts in /proc/PID/task/*/status) with the module present
// and idle, away, and with 10 idle clients; and the time from the node
// appearing (its change time) to "notify module back" (the picture is written
// before that line goes out) over unplug/plug cycles.

#include <algorithm>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Table.h"
#include "support/ChildProcess.h"
#include "support/LineClient.h"
#include "support/ProcessFacts.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"

namespace zel::bench {
namespace {

using test::ChildProcess;
using test::LineClient;
using test::programPath;
using test::contextSwitches;

struct HostSession {
    test::TempDir dir;
    sim::ModuleHost module;
    std::unique_ptr<ChildProcess> host;
    std::uint16_t port = 0;

    HostSession() : module(dir.path() + "/root", sim::Mode::Keyboard) {
        host = std::make_unique<ChildProcess>(
            programPath("zelhost"), std::vector<std::string>{"--no-tray", "--port", "0"},
            std::vector<std::string>{"ZELCOR_HID_ROOT=" + module.root(), "DISPLAY", "WAYLAND_DISPLAY",
                                     "QT_QPA_PLATFORM", "ZELHOST_TRAY_REPORT"});
        const std::string prefix = "Server socket started: ";
        if (auto line = host->waitForLine(prefix, std::chrono::seconds(20))) {
            port = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
        }
    }
    ~HostSession() {
        host->signal(SIGTERM);
        if (!host->wait(std::chrono::seconds(10))) host->signal(SIGKILL);
    }
    bool ok() const { return port != 0 && module.ok(); }

    std::unique_ptr<LineClient> greeted() {
        auto client = std::make_unique<LineClient>(port);
        if (client->readLines(test::kStartupGreeting.size(), std::chrono::seconds(10)).size() !=
            test::kStartupGreeting.size()) {
            return nullptr;
        }
        return client;
    }
};

void idleFigure(HostSession& session, const std::string& label, int seconds) {
    // What the last event set going (greetings, an unplug) settles first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t pid = session.host->pid();
    long before = contextSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long wakeUps = contextSwitches(pid) - before;
    row(format("10. zelhost idle wake-ups, %s (%d s)", label.c_str(), seconds),
        format("%.2f /s (%ld in all; target <= 0.2 /s)", static_cast<double>(wakeUps) / seconds, wakeUps));
}

void idleFigures(int seconds) {
    HostSession session;
    if (!session.ok()) return row("10. zelhost idle wake-ups", "FAILED: zelhost did not start");
    auto watcher = session.greeted();
    if (!watcher) return row("10. zelhost idle wake-ups", "FAILED: no greeting");
    idleFigure(session, "module present, 1 client", seconds);

    std::vector<std::unique_ptr<LineClient>> idle;
    for (int i = 0; i < 10; ++i) {
        if (auto client = session.greeted()) idle.push_back(std::move(client));
    }
    idleFigure(session, format("module present, %zu idle clients more", idle.size()), seconds);
    idle.clear();

    session.module.unplug();
    if (watcher->readLine(std::chrono::seconds(5)) != "notify module away") {
        return row("10. zelhost idle wake-ups, module away", "FAILED: no notify module away");
    }
    idleFigure(session, "module away, 1 client", seconds);
}

void returnFigure(int cycles) {
    const std::string label = "11. module node appears to `notify module back`, picture written";
    HostSession session;
    if (!session.ok()) return row(label, "FAILED: zelhost did not start");
    auto client = session.greeted();
    if (!client || !client->send("set text 0 0 Returned\r\n") || !client->readLine()) {
        return row(label, "FAILED: no client");
    }
    std::vector<double> micros;
    int unpainted = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        session.module.unplug();
        if (client->readLine(std::chrono::seconds(5)) != "notify module away") {
            return row(label, format("FAILED: no notify module away in cycle %d", cycle));
        }
        // Gone for a moment, as a replug by hand is; alternately on another node.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim::PlugPlace place;
        if (cycle % 2 == 1) place.node = 3;
        const std::size_t received = session.module.reportsReceived();
        if (!session.module.plug(place)) return row(label, format("FAILED: no plug in cycle %d", cycle));
        // The node appears when the model renames it into the device folder,
        // the last step of plug(); the writing of the sysfs entries before it,
        // which waits for the disk under load, is not zelhost's.
        struct stat node {};
        if (::stat(session.module.devicePath().c_str(), &node) != 0) {
            return row(label, format("FAILED: no node in cycle %d", cycle));
        }
        if (client->readLine(std::chrono::seconds(5)) != "notify module back") {
            return row(label, format("FAILED: no notify module back in cycle %d", cycle));
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        micros.push_back(static_cast<double>(now.tv_sec - node.st_ctim.tv_sec) * 1e6 +
                         static_cast<double>(now.tv_nsec - node.st_ctim.tv_nsec) / 1e3);
        // The whole picture (four settings, two rows) was written before the line.
        if (!session.module.waitForReports(received + 6, std::chrono::seconds(1)) ||
            session.module.execute("state").find("\"rows\":[\"ReturnedCOR-2x20    \"") == std::string::npos) {
            ++unpainted;
        }
    }
    Percentiles result = percentiles(micros);
    // The node's change time comes from the coarse clock, which may lag by up
    // to its resolution: the figures may be that much too high, never too low.
    timespec coarse{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &coarse);
    if (std::getenv("ZEL_BENCH_ALL") != nullptr) {
        for (double value : micros) std::fprintf(stderr, "%.1f ", value / 1000);
        std::fprintf(stderr, "\n");
    }
    row(format("%s (%zu cycles)", label.c_str(), result.count),
        format("median %.1f ms, p99 %.1f ms (target p99 < 50 ms; node time to %.0f ms)%s", result.median / 1000,
               result.p99 / 1000, static_cast<double>(coarse.tv_nsec) / 1e6,
               unpainted == 0 ? "" : format("; %d cycles without the picture at the module", unpainted).c_str()));
}

}  // namespace
}  // namespace zel::bench

int main(int argc, char** argv) {
    using namespace zel::bench;
    int idleSeconds = 60;
    int cycles = 100;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--quick") {
            idleSeconds = 10;
            cycles = 30;
        } else if (argument == "--idle-seconds" && i + 1 < argc) {
            idleSeconds = std::atoi(argv[++i]);
        } else if (argument == "--cycles" && i + 1 < argc) {
            cycles = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_presence [--quick] [--idle-seconds N] [--cycles N]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The module's stand-in for /sys and /dev lives in memory, as they do: on a
    // disk, the first read of each freshly written sysfs file updates its access
    // time, which waits for the file system's journal under other writes.
    if (std::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    idleFigures(idleSeconds > 0 ? idleSeconds : 1);
    returnFigure(cycles > 0 ? cycles : 1);
    return 0;
}
