// The floor as a client program of its own: replays requests on the module the
// way FlashFigure's in-process floor does, from a process with one thread.
//   bench_replay DEVICE REQUESTS   (REQUESTS: one request per line, in hex)
// Prints "answered N"; on a failure also "failed: REASON" and exits 1.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ReplayClient.h"

namespace {

std::vector<std::vector<std::uint8_t>> readRequests(const char* path) {
    std::vector<std::vector<std::uint8_t>> requests;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::uint8_t> request;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
            request.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_replay DEVICE REQUESTS\n");
        return 2;
    }
    auto requests = readRequests(argv[2]);
    if (requests.empty()) {
        std::fprintf(stderr, "bench_replay: no requests in %s\n", argv[2]);
        return 2;
    }
    zel::bench::ReplayOutcome outcome = zel::bench::replayRequests(argv[1], requests, std::chrono::seconds(15));
    std::printf("answered %zu\n", outcome.answered);
    if (!outcome.failure.empty()) {
        std::printf("failed: %s\n", outcome.failure.c_str());
        return 1;
    }
    return 0;
}
