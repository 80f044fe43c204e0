// Intel HEX throughput: reading a file record by record (both passes of the
// reader: the line scan of open and the records) and writing an image.
// The size argument is the size of the HEX file in bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "hex/HexFileWriter.h"
#include "hex/HexRecordReader.h"

namespace zel {
namespace {

using bench::QuietStdout;
using bench::TempDir;

// A record of 20 bytes takes 53 characters with its line end.
std::vector<std::uint8_t> imageForFileSize(std::int64_t fileBytes) {
    // The product is taken before the division, which rounds down: for 1048576 file bytes, 1048576
    // * 20 / 53 gives 395689 image bytes. The size is only a target, which is why setThroughput
    // measures the file itself.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileBytes * 20 / 53));
    // The fixed seed yields the same bytes on every run, so timings from different runs are for
    // the same image.
    std::mt19937 generator(42);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Reads the size from disk, so it must run while the caller's TempDir still exists. Bytes
// processed are iterations times file size: HEX text, not the image bytes it encodes.
void setThroughput(benchmark::State& state, const std::string& path) {
    auto fileBytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileBytes);
    state.counters["file_bytes"] = static_cast<double>(fileBytes);
}

void BM_HexParse(benchmark::State& state) {
    TempDir dir;
    std::string path = dir.file("bench.hex");
    std::vector<std::uint8_t> image = imageForFileSize(state.range(0));
    if (!writeHexImage(path, image.data(), image.size())) {
        state.SkipWithError("cannot write the HEX file");
        return;
    }
    {
        // The inner scope ends before setThroughput, so standard output is back in place when the
        // benchmark returns and its results are printed.
        QuietStdout quiet;
        for (auto _ : state) {
            HexRecordReader reader(path);
            if (reader.open() != 0) {
                state.SkipWithError("the reader refused the file");
                break;
            }
            std::int64_t dataBytes = 0;
            HexRecordResult result;
            while ((result = reader.next()) == HexRecordResult::DataRecord) dataBytes += reader.dataLength();
            // Reaching the end is not enough: the data lengths must also add up to the image size,
            // or a reader that dropped records would count as fast.
            if (result != HexRecordResult::End || dataBytes != static_cast<std::int64_t>(image.size())) {
                state.SkipWithError("the file did not read back whole");
                break;
            }
            benchmark::DoNotOptimize(dataBytes);
        }
    }
    setThroughput(state, path);
}

void BM_HexWrite(benchmark::State& state) {
    TempDir dir;
    std::string path = dir.file("bench.hex");
    std::vector<std::uint8_t> image = imageForFileSize(state.range(0));
    for (auto _ : state) {
        if (!writeHexImage(path, image.data(), image.size())) {
            state.SkipWithError("cannot write the HEX file");
            break;
        }
    }
    setThroughput(state, path);
}

// The arguments are 1048576 and 16777216 file bytes, so a cost that does not grow with the file
// shows as a difference in throughput.
BENCHMARK(BM_HexParse)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexWrite)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zel

BENCHMARK_MAIN();
