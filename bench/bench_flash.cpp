// Programming and reading 24 KiB of flash from 0x2000 through the device
// controller, against the virtual module in-process with no answer latency.
// The counter "round_trip" is the host time per report round trip (request
// written, answer delivered, waiter woken). Programming includes the one fixed
// 50 ms pause after the closing erase; reading has no pause at all.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "device/DeviceController.h"
#include "hex/HexFileWriter.h"
#include "runtime/DebugLog.h"
#include "transfer/MemoryTransfer.h"
#include "zelsim/ModuleHost.h"

namespace zel {
namespace {

constexpr std::uint32_t kStart = 0x2000;
constexpr std::uint32_t kEnd = 0x8000;  // 24 KiB

using bench::QuietStdout;
using bench::TempDir;

// The module in flasher mode with a controller on it.
struct FlasherBench {
    TempDir root;
    sim::ModuleHost module{root.path(), sim::Mode::Flasher, 0};
    std::unique_ptr<HidPort> port;
    std::unique_ptr<DeviceController> controller;
    std::unique_ptr<MemoryTransfer> transfer;
    std::string program = root.file("program.hex");

    FlasherBench() {
        if (!module.ok()) throw std::runtime_error(module.error());
        DebugLog::setChannel({});  // the transfers' result lines are not wanted here
        auto device = std::make_unique<HidDeviceInfo>();
        device->productId = 1;
        device->devicePath = module.devicePath();
        device->capabilities.inputReportLength = 37;
        device->capabilities.outputReportLength = 37;
        port = std::make_unique<HidPort>(std::move(device));
        controller = std::make_unique<DeviceController>(port.get());
        transfer = std::make_unique<MemoryTransfer>(*controller);
        // The five version queries of the open sequence are not part of any measurement.
        if (!module.waitForReports(5, std::chrono::seconds(5))) throw std::runtime_error("no version queries");
        writeProgram();
    }

    ~FlasherBench() {
        transfer.reset();
        controller.reset();
        port.reset();
        DebugLog::resetChannel();
    }

    void writeProgram() {
        HexFileWriter file;
        if (!file.create(program)) throw std::runtime_error("cannot write " + program);
        std::uint8_t data[32];
        for (std::uint32_t address = kStart; address < kEnd; address += sizeof data) {
            for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(address * 7 + i);
            file.writeDataRecord(address, data, sizeof data);
        }
        file.finish();
    }
};

void reportRoundTrips(benchmark::State& state, std::size_t roundTrips) {
    state.counters["round_trips"] = static_cast<double>(roundTrips) / static_cast<double>(state.iterations());
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(roundTrips),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProgramFlash24KiB(benchmark::State& state) {
    FlasherBench bench;
    std::size_t roundTrips = 0;
    QuietStdout quiet;
    for (auto _ : state) {
        std::size_t before = bench.module.reportsReceived();
        if (!bench.transfer->writeHexFile(0, MemoryType::Flash, bench.program)) {
            state.SkipWithError("programming failed");
            break;
        }
        roundTrips += bench.module.reportsReceived() - before;
    }
    reportRoundTrips(state, roundTrips);
}

void BM_ReadFlash24KiB(benchmark::State& state) {
    FlasherBench bench;
    std::string readBack = bench.root.file("read.hex");
    std::size_t roundTrips = 0;
    QuietStdout quiet;
    for (auto _ : state) {
        std::size_t before = bench.module.reportsReceived();
        if (!bench.transfer->readToHexFile(0, MemoryType::Flash, readBack, kStart, kEnd)) {
            state.SkipWithError("reading failed");
            break;
        }
        roundTrips += bench.module.reportsReceived() - before;
    }
    reportRoundTrips(state, roundTrips);
}

BENCHMARK(BM_ProgramFlash24KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFlash24KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zel

BENCHMARK_MAIN();
