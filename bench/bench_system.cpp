// Whole-process figures: zelburn and zelhost as child processes against the
// virtual module, which this driver hosts itself so that it can see the moment
// each report arrives. Prints one markdown table row per figure.
//
//   bench_system [--commands N] [--rounds N] [--burst N] [--quick] [--only flash|splash|host|floor]
//
// Figures: flash programming through `zelburn write` at two answer latencies,
// each beside a one-thread client replaying the same requests (the floor),
// the splash bank through zelhost, command latency, fan-out to 1..10000 clients,
// an input burst, and the resident size of zelhost; beside the host figures,
// this machine's floor for a hand-off between threads and for a fan-out.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FlashFigure.h"
#include "FloorFigures.h"
#include "LineClients.h"
#include "Table.h"
#include "hid/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"

namespace zel::bench {
namespace {

using test::ChildProcess;
using test::programPath;

// ---- clients of zelhost ----


constexpr int kGreetingLines = 6;

std::unique_ptr<LineClient> greetedClient(std::uint16_t port) {
    auto client = std::make_unique<LineClient>(port);
    if (!client->connected()) return nullptr;
    for (int i = 0; i < kGreetingLines; ++i) {
        if (!client->readLine()) return nullptr;
    }
    return client;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

long threadCount(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::stol(line.substr(8));
    }
    return -1;
}

// zelhost on a module of this driver, in a working folder of its own (the
// splash commands leave their files there).
struct HostSession {
    test::TempDir dir;
    sim::ModuleHost module;
    std::unique_ptr<ChildProcess> host;
    std::uint16_t port = 0;

    explicit HostSession(std::uint32_t latencyUs) : module(dir.path() + "/root", sim::Mode::Keyboard, latencyUs) {
        std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        host = std::make_unique<ChildProcess>(
            programPath("zelhost"), std::vector<std::string>{"--no-tray", "--port", "0", "--max-clients", "12000"},
            std::vector<std::string>{"ZELCOR_HID_ROOT=" + module.root(), "DISPLAY", "WAYLAND_DISPLAY",
                                     "QT_QPA_PLATFORM", "ZELHOST_TRAY_REPORT"});
        std::filesystem::current_path(here);
        const std::string prefix = "Server socket started: ";
        if (auto line = host->waitForLine(prefix, std::chrono::seconds(20))) {
            port = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
        }
    }
    ~HostSession() {
        host->signal(SIGTERM);
        if (!host->wait(std::chrono::seconds(10))) host->signal(SIGKILL);
    }
    bool ok() const { return port != 0; }
};

// ---- figure 2: the splash bank ----

std::string screenText() {
    std::string text;
    for (int k = 0; k < 5; ++k) {
        text += format("%02d|%02d|%02x|%02x|%02x|%-20s|%-20s|", k * 7, 59 - k, k + 1, 3 * k, 0x20 + k, "Bench line one",
                       "and line two");
    }
    return text;
}

void splashFigure(std::uint32_t latencyUs) {
    HostSession session(latencyUs);
    std::string label = format("2. splash bank set inte / get inte, latency %u us", latencyUs);
    auto client = session.ok() ? greetedClient(session.port) : nullptr;
    if (!client) return row(label, "FAILED: no zelhost");
    const std::string text = screenText();
    std::size_t before = session.module.reportsReceived();
    // set inte has no answer: the echo of a later command of the same client
    // comes only once it is done.
    Clock::time_point start = Clock::now();
    client->send("set inte " + text + "\r\nset blight 1\r\n");
    auto marker = client->readLineStarting("set blight", std::chrono::seconds(120));
    Clock::time_point setDone = Clock::now();
    std::size_t setTrips = session.module.reportsReceived() - before - 1;
    client->send("get inte\r\n");
    auto answer = client->readLineStarting("get inte ", std::chrono::seconds(120));
    Clock::time_point getDone = Clock::now();
    std::size_t getTrips = session.module.reportsReceived() - before - 1 - setTrips;
    if (!marker || !answer) return row(label, "FAILED: no answer");
    bool same = answer->substr(9) == text;
    row(label, format("set %.3f s (%zu reports), get %.3f s (%zu reports)%s", microsBetween(start, setDone) / 1e6,
                      setTrips, microsBetween(setDone, getDone) / 1e6, getTrips, same ? "" : " ANSWER DIFFERS"));
}

// ---- figures 3 to 6 on one zelhost ----

void commandLatencyFigure(HostSession& session, int commands) {
    auto client = greetedClient(session.port);
    if (!client) return row("3. command latency", "FAILED: no client");
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(commands));
    for (int i = 0; i < commands; ++i) {
        std::size_t before = session.module.reportsReceived();
        Clock::time_point start = Clock::now();
        client->send("set led x01\r\n");
        if (!session.module.waitForReports(before + 1, std::chrono::seconds(20))) {
            return row("3. command latency", format("FAILED after %d commands", i));
        }
        latencies.push_back(microsBetween(start, Clock::now()));
        if (!client->readLine()) return row("3. command latency", "FAILED: no echo");
    }
    Percentiles result = percentiles(latencies);
    row(format("3. command latency `set led x01` to the model (%zu commands)", result.count),
        format("median %.0f us, p99 %.0f us", result.median, result.p99));
}


bool connectClients(HostSession& session, std::vector<std::unique_ptr<LineClient>>& clients, std::size_t total) {
    while (clients.size() < total) {
        auto client = greetedClient(session.port);
        if (!client) return false;
        clients.push_back(std::move(client));
    }
    return true;
}

void fanOutFigure(HostSession& session, std::vector<std::unique_ptr<LineClient>>& clients, std::size_t total,
                  int rounds) {
    std::string label = format("4. fan-out key report to %zu clients", total);
    if (!connectClients(session, clients, total)) return row(label, format("FAILED at %zu clients", clients.size()));
    FanOutReader reader(clients);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        std::uint8_t key1 = static_cast<std::uint8_t>(i % 251 + 1);
        std::uint8_t key2 = static_cast<std::uint8_t>(total % 256);
        Clock::time_point start = Clock::now();
        session.module.sendKey(key1, key2);
        if (!reader.waitAll(format("notify key x%02x x%02x", key1, key2), std::chrono::seconds(20))) {
            return row(label, format("FAILED in round %d", i));
        }
        times.push_back(microsBetween(start, Clock::now()));
    }
    Percentiles result = percentiles(times);
    row(format("%s (%zu rounds)", label.c_str(), result.count),
        format("median %.0f us, p99 %.0f us", result.median, result.p99));
}

// The model sends `count` key reports back to back: every "key" line goes in
// one write to its control socket, which it answers on its own thread in one go.
void burstFigure(HostSession& session, int count) {
    const std::string label = format("5. burst of %d key reports", count);
    auto client = greetedClient(session.port);
    if (!client) return row(label, "FAILED: no client");
    UniqueFd control(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, session.module.controlPath().c_str(), sizeof address.sun_path - 1);
    if (::connect(control.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return row(label, "FAILED: no control socket");
    }
    std::string lines;
    for (int i = 0; i < count; ++i) lines += format("key %02X %02X\n", 0x40 + i / 256 % 64, i % 256);

    auto overflowed = [&] {
        std::string reply = session.module.execute("overflowed");
        return reply.starts_with("ok ") ? std::stol(reply.substr(3)) : -1L;
    };
    long overflowedBefore = overflowed();
    Clock::time_point start = Clock::now();
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < lines.size()) {
            ssize_t sent = ::send(control.get(), lines.data() + done, lines.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) break;
            done += static_cast<std::size_t>(sent);
        }
    });
    // The replies are read alongside, so that the model never waits on its control socket.
    std::thread replies([&] {
        std::size_t okLines = 0;
        char buffer[65536];
        while (okLines < static_cast<std::size_t>(count)) {
            pollfd wait{control.get(), POLLIN, 0};
            if (::poll(&wait, 1, 20000) <= 0) break;
            ssize_t got = ::recv(control.get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            okLines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
        }
    });
    int arrived = 0;
    Clock::time_point last = start;
    while (arrived < count) {
        auto line = client->readLine(std::chrono::seconds(2));  // quiet for 2 s: the rest is lost
        if (!line) break;
        if (line->starts_with("notify key ")) {
            ++arrived;
            last = Clock::now();
        }
    }
    writer.join();
    replies.join();
    row(label, format("%d of %d reached the client as notify lines in %.3f s (%ld lost at the model's "
                      "full HID socket)", arrived, count, microsBetween(start, last) / 1e6,
                      overflowed() - overflowedBefore));
}

// While all the others stay connected: from a new client's connect to its
// whole greeting, the client leaving again after each sample.
void greetingFigure(HostSession& session, std::size_t connected, int samples) {
    const std::string label = format("4g. greeting of a new client while %zu are connected", connected);
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        Clock::time_point start = Clock::now();
        auto client = greetedClient(session.port);
        if (!client) return row(label, "FAILED: no greeting");
        times.push_back(microsBetween(start, Clock::now()));
    }
    Percentiles result = percentiles(times);
    row(format("%s (%zu samples)", label.c_str(), result.count),
        format("median %.0f us, p99 %.0f us", result.median, result.p99));
}

void memoryFigure(HostSession& session, std::vector<std::unique_ptr<LineClient>>& clients, const char* when) {
    pid_t pid = session.host->pid();
    row(format("6. zelhost resident size, %s (%zu clients)", when, clients.size()),
        format("%.1f MB (%ld threads)", static_cast<double>(residentKiB(pid)) / 1024.0, threadCount(pid)));
}

struct Options {
    int commands = 10000;
    int rounds = 200;
    int bigRounds = 50;
    int burst = 10000;
    bool quick = false;
    std::string only;
};

}  // namespace
}  // namespace zel::bench

int main(int argc, char** argv) {
    using namespace zel::bench;
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (argument == "--quick") {
            options.quick = true;
            options.commands = 1000;
            options.rounds = 50;
            options.bigRounds = 10;
        } else if (argument == "--commands") {
            options.commands = value();
        } else if (argument == "--rounds") {
            options.rounds = value();
        } else if (argument == "--burst") {
            options.burst = value();
        } else if (argument == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_system [--quick] [--commands N] [--rounds N] [--burst N] "
                         "[--only flash|splash|host|floor]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    auto wanted = [&](const char* part) { return options.only.empty() || options.only == part; };

    if (wanted("flash")) {
        // zelburn's time per round trip against the floor's, within these ratios.
        flashFigure(0, 1.5);
        flashFigure(2000, 1.05);
    }
    if (wanted("splash")) {
        splashFigure(0);
        splashFigure(2000);
    }
    if (wanted("host")) {
        HostSession session(0);
        if (!session.ok()) {
            row("3-6", "FAILED: zelhost did not start");
            return 1;
        }
        std::vector<std::unique_ptr<LineClient>> clients;
        memoryFigure(session, clients, "idle");
        commandLatencyFigure(session, options.commands);
        handOffFloorFigure(options.commands);
        burstFigure(session, options.burst);
        for (std::size_t total : {1u, 10u, 100u, 1000u}) {
            fanOutFigure(session, clients, total, total >= 1000 ? options.bigRounds : options.rounds);
        }
        memoryFigure(session, clients, "with clients");
        // Ten thousand: one descriptor each on both ends, within the hard limit the run raises to.
        fanOutFigure(session, clients, 10000, options.bigRounds);
        greetingFigure(session, clients.size(), options.bigRounds);
        memoryFigure(session, clients, "with clients");
    }
    if (wanted("host") || wanted("floor")) {
        // The floor needs the descriptors zelhost's clients held.
        for (std::size_t total : {1000u, 10000u}) fanOutFloorFigure(total, options.bigRounds);
    }
    return 0;
}
