#include "FloorFigures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "LineClients.h"
#include "support/ProcessFacts.h"

namespace zel::bench {
namespace {

// The gap between samples: the sleeping thread has gone back to sleep by then.
constexpr auto kHandOffGap = std::chrono::microseconds(200);

// Sends `line` to every accepted socket each time a byte arrives on `command`;
// ends when `command` ends. Runs in a child process, which holds the server ends
// (the benchmark holds the client ends: 10,000 of each fit no single process).
[[noreturn]] void serveFloor(int listener, std::size_t total, int command, const std::string& line) {
    std::vector<int> sockets;
    sockets.reserve(total);
    while (sockets.size() < total) {
        int socket = ::accept(listener, nullptr, nullptr);
        if (socket < 0) ::_exit(1);
        sockets.push_back(socket);
    }
    char byte;
    while (::read(command, &byte, 1) == 1) {
        for (int socket : sockets) ::send(socket, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::_exit(0);
}

}  // namespace

void handOffFloorFigure(int samples) {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable taken;
    bool handed = false;
    bool stopping = false;
    Clock::time_point handedAt;
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    std::thread sleeper([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return handed || stopping; });
            if (stopping) return;
            latencies.push_back(microsBetween(handedAt, Clock::now()));
            handed = false;
            taken.notify_one();
        }
    });
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(kHandOffGap);
        {
            std::lock_guard<std::mutex> guard(mutex);
            handedAt = Clock::now();
            handed = true;
        }
        wake.notify_one();
        // A slow wake-up is a sample too: the next hand-off waits for it.
        std::unique_lock<std::mutex> lock(mutex);
        taken.wait(lock, [&] { return !handed; });
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_one();
    sleeper.join();
    Percentiles result = percentiles(latencies);
    row(format("3h. floor: one thread wakes another (%zu hand-offs)", result.count),
        format("median %.0f us, p99 %.0f us", result.median, result.p99));
}

void fanOutFloorFigure(std::size_t total, int rounds) {
    const std::string label = format("4f. floor: one thread sends a line to %zu loopback clients", total);
    const std::string line = "notify key x01 x02";
    std::uint16_t port = 0;
    UniqueFd listener(test::listenOnLoopback(4096, port));
    int ends[2];
    if (port == 0 || ::pipe2(ends, O_CLOEXEC) != 0) return row(label, "FAILED: no socket");
    UniqueFd commands(ends[0]);
    UniqueFd tell(ends[1]);
    const std::string text = line + "\r\n";
    pid_t sender = ::fork();
    if (sender < 0) return row(label, "FAILED: no process");
    if (sender == 0) {
        tell.reset();  // so the sender sees its commands end
        serveFloor(listener.get(), total, commands.get(), text);
    }
    commands.reset();
    listener.reset();
    std::vector<std::unique_ptr<LineClient>> clients;
    clients.reserve(total);
    bool connected = true;
    while (connected && clients.size() < total) {
        clients.push_back(std::make_unique<LineClient>(port));
        connected = clients.back()->connected();
    }
    std::vector<double> times;
    if (connected) {
        FanOutReader reader(clients);
        for (int i = 0; i < rounds; ++i) {
            Clock::time_point start = Clock::now();
            if (::write(tell.get(), "x", 1) != 1 || !reader.waitAll(line, std::chrono::seconds(20))) break;
            times.push_back(microsBetween(start, Clock::now()));
        }
    }
    const std::size_t reached = clients.size();
    const bool complete = times.size() == static_cast<std::size_t>(rounds);
    // A sender still waiting for connections never sees its command end.
    if (!complete) ::kill(sender, SIGKILL);
    tell.reset();
    clients.clear();
    int status = 0;
    ::waitpid(sender, &status, 0);
    if (!complete) {
        return row(label, connected ? format("FAILED in round %zu", times.size())
                                    : format("FAILED at %zu clients", reached));
    }
    Percentiles result = percentiles(times);
    row(format("%s (%zu rounds)", label.c_str(), result.count),
        format("median %.0f us, p99 %.0f us", result.median, result.p99));
}

}  // namespace zel::bench
