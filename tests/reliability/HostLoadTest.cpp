// zelhost under load: many clients connecting, sending and leaving in a loop
// while one client makes a steady stream of broadcast lines and another reads
// them all. Resident memory must stay flat and every client must receive
// every broadcast line while it is connected, whole and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "reliability/ReliabilitySupport.h"

namespace zel::test {
namespace {

struct LoadFigures {
    long cycles = 0;            // connect, greeting, command, echo, leave
    long failedCycles = 0;
    long refusedCycles = 0;     // connections the host refused at its client limit
    long broadcasts = 0;        // lines the steady client had to receive
    long steadyReceived = 0;
    long residentWarmKib = 0;   // after the first fifth of the run
    long residentPeakKib = 0;   // highest sample after that
    long residentEndKib = 0;    // once every churning client has gone
    long threadsBefore = 0;
    long threadsAfter = 0;
    std::vector<std::string> problems;
};

constexpr const char* kBroadcastPrefix = "set text 0 0 S";

// The sequence number a broadcast line carries, or -1 for any other line.
long sequenceOf(const std::string& line) {
    if (!line.starts_with(kBroadcastPrefix) || line.size() < 14 + 6) return -1;
    return std::strtol(line.substr(14, 6).c_str(), nullptr, 10);
}

// Checks one client's view: every line whole, and the broadcast numbers it
// saw consecutive. Returns what is wrong, or "".
class StreamCheck {
public:
    std::string take(const std::string& line) {
        if (line.ends_with("<bad end>")) return "a line without its \\r\\n: " + line.substr(0, 60);
        if (!line.starts_with("set ")) return "a line that no command makes: " + line.substr(0, 60);
        long sequence = sequenceOf(line);
        if (sequence < 0) return "";
        if (last_ >= 0 && sequence != last_ + 1) {
            return "broadcast " + std::to_string(sequence) + " after " + std::to_string(last_);
        }
        last_ = sequence;
        ++count_;
        return "";
    }
    long count() const { return count_; }
    long last() const { return last_; }

private:
    long last_ = -1;
    long count_ = 0;
};

LoadFigures runLoad(int churningClients, std::chrono::seconds duration) {
    LoadFigures figures;
    // A generous limit: a client that has left counts until its reader has
    // noticed, which under this load can take a while.
    HostUnderTest host({"--max-clients", std::to_string(churningClients * 4 + 16)});
    if (!host.failure().empty()) {
        figures.problems.push_back(host.failure());
        return figures;
    }
    std::mutex problemsMutex;
    auto problem = [&](const std::string& text) {
        std::lock_guard<std::mutex> hold(problemsMutex);
        if (figures.problems.size() < 20) figures.problems.push_back(text);
    };

    LineClient steady(host.port());
    if (steady.readLines(kStartupGreeting.size()) != kStartupGreeting) problem("the steady client was not greeted");
    LineClient broadcaster(host.port());
    if (broadcaster.readLines(kStartupGreeting.size()).size() != kStartupGreeting.size())
        problem("the broadcasting client was not greeted");
    // Once a command has come back, the threads of both clients run (the greeting may come before).
    broadcaster.send("set blight 1\r\n");
    if (broadcaster.readLine() != "set blight 1" || steady.readLine() != "set blight 1") problem("no first echo");
    // And once a key report has come through, the HID port's threads run too.
    if (host.control("key 1 2") != "ok" || broadcaster.readLine() != "notify key x01 x02" ||
        steady.readLine() != "notify key x01 x02") {
        problem("no first key notification");
    }
    // The service's own thread starts a moment after the server is up.
    if (!waitUntil([&] { return threadsNamed(host.pid(), "host-service") == 1; })) {
        problem("the service's thread did not start: " + joined(threadNamesOf(host.pid())));
    }
    figures.threadsBefore = threadsOf(host.pid());

    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0}, failed{0}, refused{0};

    // The broadcaster: one numbered text line at a time, the next once its own echo came back.
    std::atomic<long> sent{0};
    // Set once the broadcaster has stopped for good: only then is `sent` final.
    // (`stop` alone is not enough: the broadcaster may be between a send and
    // its count when the reader sees it, and the reader would leave one short.)
    std::atomic<bool> broadcastingDone{false};
    std::thread broadcasting([&] {
        char command[64];
        for (long sequence = 0; !stop; ++sequence) {
            std::snprintf(command, sizeof command, "set text 0 0 S%06ld\r\n", sequence);
            if (!broadcaster.send(command)) {
                problem("the broadcaster could not send");
                break;
            }
            sent = sequence + 1;
            std::optional<std::string> line;
            do {
                line = broadcaster.readLine(10s * kSlowdown);
            } while (line && sequenceOf(*line) != sequence);
            if (!line) {
                problem("the broadcaster's echo " + std::to_string(sequence) + " did not come");
                break;
            }
        }
        broadcastingDone = true;
    });

    // The steady reader: every broadcast line, in order.
    StreamCheck steadyView;
    // It reads in short slices: once the broadcaster has stopped, the last line
    // may already be here, and no further line would end a long wait.
    std::thread reading([&] {
        auto lastLine = Clock::now();
        while (!broadcastingDone || steadyView.last() + 1 < sent) {
            std::optional<std::string> line = steady.readLine(100ms);
            if (!line) {
                if (Clock::now() - lastLine < 10s * kSlowdown) continue;
                return problem("the steady client stopped receiving after " + std::to_string(steadyView.last()));
            }
            lastLine = Clock::now();
            if (std::string wrong = steadyView.take(*line); !wrong.empty()) return problem("steady client: " + wrong);
        }
    });

    // The churning clients: connect, check the greeting, send a command, wait for its echo, leave.
    auto deadline = Clock::now() + duration;
    std::vector<std::thread> churning;
    for (int worker = 0; worker < churningClients; ++worker) {
        churning.emplace_back([&, worker] {
            // A text of its own on the second row: an echo that another client
            // could have caused would let this one leave before its command ran.
            // The echo shows the whole row from there on, so it starts with the command.
            char command[32];
            std::snprintf(command, sizeof command, "set text 0 1 C%03d", worker);
            const std::string echo = command;
            while (Clock::now() < deadline) {
                auto connecting = Clock::now();
                LineClient client(host.port());
                std::vector<std::string> greeting = client.readLines(kStartupGreeting.size(), 10s);
                auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connecting);
                if (greeting.empty() && client.waitForClose(0ms)) {
                    ++refused;
                    continue;
                }
                bool ok =
                    client.connected() && greeting.size() == kStartupGreeting.size() && client.send(echo + "\r\n");
                if (!ok) {
                    problem("client " + std::to_string(worker) + (client.connected() ? "" : ": no connection") +
                            ": " + std::to_string(greeting.size()) + " greeting lines after " +
                            std::to_string(waited.count()) + " ms");
                }
                for (std::size_t i = 0; i + 1 < greeting.size(); ++i) ok = ok && greeting[i].starts_with("set ");
                ok = ok && greeting.back() == kStartupGreeting.back();
                StreamCheck view;
                while (ok) {
                    std::optional<std::string> line = client.readLine(10s);
                    if (!line) {
                        problem("client " + std::to_string(worker) + ": its echo did not come");
                        ok = false;
                    } else if (std::string wrong = view.take(*line); !wrong.empty()) {
                        problem("client " + std::to_string(worker) + ": " + wrong);
                        ok = false;
                    } else if (line->starts_with(echo)) {
                        break;
                    }
                }
                ++(ok ? cycles : failed);
            }
        });
    }

    // Resident memory, sampled while the load runs.
    auto warmUpEnd = Clock::now() + duration / 5;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);  // a sampling period, not a wait for an event
        long resident = residentKib(host.pid());
        if (Clock::now() < warmUpEnd) {
            figures.residentWarmKib = resident;
        } else {
            figures.residentPeakKib = std::max(figures.residentPeakKib, resident);
        }
    }
    for (auto& thread : churning) thread.join();
    stop = true;
    broadcasting.join();
    reading.join();

    figures.cycles = cycles;
    figures.failedCycles = failed;
    figures.refusedCycles = refused;
    figures.broadcasts = sent;
    figures.steadyReceived = steadyView.count();
    // Every churning client has gone: the collector frees them within about 250 ms.
    waitUntil([&] { return threadsOf(host.pid()) == figures.threadsBefore; }, 5s);
    figures.threadsAfter = threadsOf(host.pid());
    figures.residentEndKib = residentKib(host.pid());
    // What the host logged about its clients, for the figures.
    std::string out = host.process().output();
    for (const char* piece : {"CLIENT connected", "CLIENT refused", "dropped", "Garbage: deleting"}) {
        int n = 0;
        for (auto at = out.find(piece); at != std::string::npos; at = out.find(piece, at + 1)) ++n;
        std::printf("host log: %d x \"%s\"\n", n, piece);
    }
    if (auto at = out.find("CLIENT refused"); at != std::string::npos) {
        std::printf("first refusal: %s\n", out.substr(at, out.find('\n', at) - at).c_str());
    }
    return figures;
}

// Resident memory after the warm-up. While the load runs it follows the
// number of connections the host holds (two threads each, with their stacks
// and allocator arenas): about 10 MiB above the warm-up figure in the short
// run. Once the churning clients have gone it must be back near the warm-up
// figure, up to what the allocator keeps of freed memory (up to about 11 MiB
// seen): the long run makes about 15000 connections, so a leak of 2 KiB per
// connection fails it.
constexpr long kPeakGrowthLimitKib = 32 * 1024;
constexpr long kEndGrowthLimitKib = 16 * 1024;

void expectSteady(const LoadFigures& figures) {
    for (const auto& text : figures.problems) ADD_FAILURE() << text;
    std::printf("load: %ld cycles (%ld failed, %ld refused), %ld broadcast lines, steady client received %ld; "
                "VmRSS %ld KiB after warm-up, peak %ld KiB, %ld KiB at the end; threads %ld before, %ld after\n",
                figures.cycles, figures.failedCycles, figures.refusedCycles, figures.broadcasts, figures.steadyReceived,
                figures.residentWarmKib, figures.residentPeakKib, figures.residentEndKib, figures.threadsBefore,
                figures.threadsAfter);
    EXPECT_EQ(figures.failedCycles, 0);
    // Refusals at the client limit are the limit at work, not a loss: a client
    // that has left counts until its reader has noticed, which lags on a busy
    // two-core machine, and a refused client is told at once by the close.
    // They are reported above; the clients that got in must lose nothing.
    EXPECT_GT(figures.cycles, 0);
    EXPECT_GT(figures.broadcasts, 0);
    EXPECT_EQ(figures.steadyReceived, figures.broadcasts);
    EXPECT_EQ(figures.threadsAfter, figures.threadsBefore);
    if (kResidentSizeMeaningful) {
        EXPECT_LE(figures.residentPeakKib - figures.residentWarmKib, kPeakGrowthLimitKib);
        EXPECT_LE(figures.residentEndKib - figures.residentWarmKib, kEndGrowthLimitKib);
    }
}

TEST(HostLoad, TwoHundredClientsComingAndGoingForTenSeconds) {
    expectSteady(runLoad(200, 10s));
}

TEST(HostLoad, FiveHundredClientsComingAndGoingForAMinute) {
    const char* longTests = std::getenv("ZEL_LONG_TESTS");
    if (longTests == nullptr || std::string(longTests) != "1") GTEST_SKIP() << "set ZEL_LONG_TESTS=1 to run";
    expectSteady(runLoad(500, 60s));
}

}  // namespace
}  // namespace zel::test
