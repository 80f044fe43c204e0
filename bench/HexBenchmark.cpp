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

#include "hex/HexFileWriter.h"
#include "hex/HexRecordReader.h"

namespace zel {
namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The reader reports each file and address record on standard output; that
// would drown the results, so it goes to /dev/null while the loop runs.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// A record of 20 bytes takes 53 characters with its line end.
std::vector<std::uint8_t> imageForFileSize(std::int64_t fileBytes) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileBytes * 20 / 53));
    std::mt19937 generator(42);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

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

BENCHMARK(BM_HexParse)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexWrite)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zel

BENCHMARK_MAIN();
