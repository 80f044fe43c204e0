#include "FlashFigure.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ReplayClient.h"
#include "Table.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"

namespace zel::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

// zelburn waits this long after the closing erase, by design: idle time at the
// module, not host overhead, so it is left out of zelburn's time beside the floor.
constexpr double kClosingErasePauseSeconds = 0.050;

// 16-byte data records from 0x2000 up to 0x8000 (24 KiB), then the end record.
void writeFlashImage(const std::string& path) {
    std::ofstream out(path);
    for (std::uint32_t address = 0x2000; address < 0x8000; address += 16) {
        std::uint8_t bytes[20] = {16, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0};
        for (int i = 0; i < 16; ++i) bytes[4 + i] = static_cast<std::uint8_t>(address * 7 + i * 13);
        std::uint8_t sum = 0;
        out << ':';
        for (std::uint8_t byte : bytes) {
            out << format("%02X", byte);
            sum = static_cast<std::uint8_t>(sum + byte);
        }
        out << format("%02X\n", static_cast<std::uint8_t>(-sum));
    }
    out << ":00000001FF\n";
}

// The moments reports arrived at the module, each with the module's count of
// reports received once it had arrived.
struct Arrivals {
    std::vector<std::pair<std::size_t, Clock::time_point>> stamps;

    // Gaps between consecutive single arrivals, in microseconds.
    std::vector<double> gaps() const {
        std::vector<double> result;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            if (stamps[i].first == stamps[i - 1].first + 1) {
                result.push_back(microsBetween(stamps[i - 1].second, stamps[i].second));
            }
        }
        return result;
    }
    // Round trips between the first and the last arrival seen, and their time in seconds.
    std::size_t tripsSpanned() const { return stamps.empty() ? 0 : stamps.back().first - stamps.front().first; }
    double spanSeconds() const {
        return stamps.empty() ? 0 : microsBetween(stamps.front().second, stamps.back().second) / 1e6;
    }
    double secondsPerTrip() const {
        return tripsSpanned() == 0 ? 0 : spanSeconds() / static_cast<double>(tripsSpanned());
    }
};

// Stamps each report the module receives, from a thread of its own, until finish().
class ArrivalClock {
public:
    // Counts from the reports received before it starts, so that none that
    // arrives while its thread starts up goes unstamped.
    // Returns once its thread is waiting for the first report, so that the
    // first arrival is stamped when it happens, not when that thread gets going.
    explicit ArrivalClock(sim::ModuleHost& module) : module_(module) {
        std::latch started(1);
        thread_ = std::thread([this, &started, seen = module.reportsReceived()] {
            started.count_down();
            watch(seen);
        });
        started.wait();
    }
    ~ArrivalClock() { finish(); }
    ArrivalClock(const ArrivalClock&) = delete;
    ArrivalClock& operator=(const ArrivalClock&) = delete;

    Arrivals finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return std::move(arrivals_);
    }

private:
    void watch(std::size_t seen) {
        while (!stop_) {
            if (!module_.waitForReports(seen + 1, std::chrono::milliseconds(50))) continue;
            seen = module_.reportsReceived();
            arrivals_.stamps.emplace_back(seen, Clock::now());
        }
    }

    sim::ModuleHost& module_;
    std::atomic<bool> stop_{false};
    Arrivals arrivals_;  // the watcher's until it has been joined
    std::thread thread_;
};

struct BurnRun {
    std::optional<int> status;
    std::string output;
    double seconds = 0;  // from starting the process to its end
    Arrivals arrivals;
};

BurnRun runZelburn(sim::ModuleHost& module, const std::string& hexFile) {
    BurnRun run;
    Clock::time_point start = Clock::now();
    ArrivalClock clock(module);
    test::ChildProcess burn(test::programPath("zelburn"), {"write", hexFile},
                            {"ZELCOR_HID_ROOT=" + module.root(), "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    run.status = burn.wait(std::chrono::minutes(5));
    run.seconds = microsBetween(start, Clock::now()) / 1e6;
    run.output = burn.output();
    run.arrivals = clock.finish();
    return run;
}

struct FloorRun {
    ReplayOutcome outcome;
    Arrivals arrivals;
};

// The replay on a thread of the driver, beside the model's thread.
FloorRun runFloorHere(sim::ModuleHost& module, const std::vector<Bytes>& requests) {
    FloorRun run;
    ArrivalClock clock(module);
    run.outcome = replayRequests(module.devicePath(), requests, std::chrono::seconds(15));
    run.arrivals = clock.finish();
    return run;
}

// The same replay as a client process of its own (bench_replay), as zelburn is one.
FloorRun runFloorProcess(sim::ModuleHost& module, const std::vector<Bytes>& requests, const std::string& dir) {
    FloorRun run;
    const std::string file = dir + "/requests.txt";
    {
        std::ofstream out(file);
        for (const Bytes& request : requests) {
            for (std::uint8_t byte : request) out << format("%02X", byte);
            out << '\n';
        }
    }
    ArrivalClock clock(module);
    test::ChildProcess replay(test::programPath("bench_replay"), {module.devicePath(), file});
    std::optional<int> status = replay.wait(std::chrono::minutes(5));
    run.arrivals = clock.finish();
    std::string output = replay.output();
    std::size_t answered = 0;
    std::sscanf(output.c_str(), "answered %zu", &answered);
    run.outcome.answered = answered;
    if (status != 0) {
        std::size_t reason = output.find("failed: ");
        run.outcome.failure = reason == std::string::npos ? format("bench_replay exit %d", status.value_or(-1))
                                                          : output.substr(reason + 8);
    }
    return run;
}

void burnRow(const std::string& label, const BurnRun& burn, std::size_t trips, std::uint32_t latencyUs) {
    double limit = static_cast<double>(trips) * latencyUs / 1e6 + kClosingErasePauseSeconds;
    double overheadMean = (burn.seconds - limit) / static_cast<double>(trips) * 1e6;
    std::vector<double> gaps = burn.arrivals.gaps();
    for (double& gap : gaps) gap -= latencyUs;
    Percentiles overhead = percentiles(gaps);
    row(label, format("%.3f s, %zu round trips, host overhead/round trip median %.0f us p99 %.0f us "
                      "(mean incl. process start %.0f us), %.3fx the modelled limit %.3f s",
                      burn.seconds, trips, overhead.median, overhead.p99, overheadMean, burn.seconds / limit, limit));
}

void floorRow(const std::string& label, const Arrivals& burn, const Arrivals& process, const Arrivals& here,
              double target) {
    // Per round trip, should the watcher have missed an arrival at either end.
    double burnWork = burn.spanSeconds() - kClosingErasePauseSeconds;
    double burnPerTrip = burn.tripsSpanned() == 0 ? 0 : burnWork / static_cast<double>(burn.tripsSpanned());
    auto ratio = [&](const Arrivals& floor) {
        return floor.secondsPerTrip() > 0 ? burnPerTrip / floor.secondsPerTrip() : 0;
    };
    row(label, format("zelburn %.3f s; floor process %.3f s, %.2fx the floor (target <= %.2fx); floor thread in the "
                      "driver %.3f s, %.2fx (first to last request at the module over %zu, %zu and %zu round trips, "
                      "zelburn's fixed 50 ms pause left out)",
                      burnWork, process.spanSeconds(), ratio(process), target, here.spanSeconds(), ratio(here),
                      burn.tripsSpanned(), process.tripsSpanned(), here.tripsSpanned()));
}

}  // namespace

void flashFigure(std::uint32_t latencyUs, double floorTarget) {
    const std::string label = format("1. flash 24 KiB via zelburn, latency %u us", latencyUs);
    test::TempDir dir;
    const std::string hexFile = dir.path() + "/image.hex";
    writeFlashImage(hexFile);
    sim::ModuleHost module(dir.path() + "/root", sim::Mode::Flasher, latencyUs);
    if (!module.ok()) return row(label, "model failed: " + module.error());

    std::size_t before = module.reportsReceived();
    BurnRun burn = runZelburn(module, hexFile);
    std::size_t trips = module.reportsReceived() - before;
    if (burn.status != 0) {
        std::fprintf(stderr, "zelburn write failed (%d):\n%s\n", burn.status.value_or(-1), burn.output.c_str());
        return row(label, format("FAILED (exit %d)", burn.status.value_or(-1)));
    }
    burnRow(label, burn, trips, latencyUs);

    // The very requests zelburn sent, as the module received them.
    std::vector<Bytes> requests = module.history(trips);
    const std::string floorLabel =
        format("1f. flash 24 KiB, zelburn against the one-thread floor, latency %u us", latencyUs);
    if (requests.size() != trips)
        return row(floorLabel, format("FAILED: the module kept %zu of %zu requests", requests.size(), trips));
    FloorRun process = runFloorProcess(module, requests, dir.path());
    FloorRun here = runFloorHere(module, requests);
    for (const FloorRun* floor : {&process, &here}) {
        if (!floor->outcome.failure.empty()) {
            return row(floorLabel, format("FAILED after %zu of %zu requests: %s", floor->outcome.answered, trips,
                                          floor->outcome.failure.c_str()));
        }
    }
    floorRow(floorLabel, burn.arrivals, process.arrivals, here.arrivals, floorTarget);
}

}  // namespace zel::bench
