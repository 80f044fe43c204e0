// Fan-out of one command's echo to N clients of a running zelhost.
//
// zelhost runs as a process serving its built-in virtual module (no answer
// latency). One of N connected clients writes "set led x01"; a sample is the
// time from that write until every one of the N clients has read the echo.
// Reported per N: the mean (as the benchmark's time), the median and the 99th
// percentile of the samples (counters median_us and p99_us).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCommand = "set led x01\r\n";
const std::string kEcho = "set led x01";
constexpr int kGreetingLines = 6;

// zelhost --simulate on a free port, its standard output drained on a thread.
class HostUnderTest {
public:
    bool start() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        std::string program = std::string(ZEL_PROGRAM_DIR) + "/zelhost";
        std::vector<std::string> arguments = {program, "--simulate", "--no-tray", "--port", "0"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "DISPLAY=", 8) != 0 && std::strncmp(*entry, "WAYLAND_DISPLAY=", 16) != 0)
                environment.push_back(*entry);
        }
        environment.push_back(nullptr);
        int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ends[0];
        if (failed != 0) {
            pid_ = -1;
            return false;
        }
        port_ = readPort();
        if (port_ != 0 && !waitUntilAttached()) port_ = 0;
        drain_ = std::thread([this] {
            char chunk[65536];
            while (::read(output_, chunk, sizeof chunk) > 0) {
            }
        });
        return port_ != 0;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (drain_.joinable()) drain_.join();
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

    std::uint16_t port() const { return port_; }

private:
    // The next line of standard output that starts with `prefix`; "" at its end.
    std::string readLineStartingWith(const std::string& prefix) {
        std::string text;
        char byte;
        while (::read(output_, &byte, 1) == 1) {
            if (byte != '\n') {
                text += byte;
                continue;
            }
            if (text.rfind(prefix, 0) == 0) return text;
            text.clear();
        }
        return "";
    }

    std::uint16_t readPort() {
        const std::string prefix = "Server socket started: ";
        std::string line = readLineStartingWith(prefix);
        return line.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    }

    // The server greets clients a moment before it is attached to the
    // controller; its collector starts after that, so a client it collects
    // shows that echoes will reach the clients.
    bool waitUntilAttached();

    pid_t pid_ = -1;
    int output_ = -1;
    std::uint16_t port_ = 0;
    std::thread drain_;
};

int connectTo(std::uint16_t port);

bool HostUnderTest::waitUntilAttached() {
    int probe = connectTo(port_);
    if (probe < 0) return false;
    ::close(probe);
    return !readLineStartingWith("   Garbage: deleting client ").empty();
}

HostUnderTest host;

struct Client {
    int fd = -1;
    std::string buffer;

    // Takes whatever has arrived; true while the connection is open.
    bool receive() {
        char chunk[4096];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got > 0) buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    // The next whole line, or "" when none is complete yet.
    std::string takeLine() {
        auto end = buffer.find("\r\n");
        if (end == std::string::npos) return "";
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return line;
    }
};

int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until every client has `lines` more whole lines (each must equal
// `expected` unless it is empty); false on a closed connection, a wrong line
// or after 10 s.
bool readFromAll(std::vector<Client>& clients, int lines, const std::string& expected) {
    std::vector<int> missing(clients.size(), lines);
    std::vector<pollfd> waits(clients.size());
    std::size_t open = clients.size();
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (open > 0) {
        for (std::size_t i = 0; i < clients.size(); ++i) waits[i] = {clients[i].fd, static_cast<short>(missing[i] > 0 ? POLLIN : 0), 0};
        if (Clock::now() > deadline || ::poll(waits.data(), waits.size(), 1000) < 0) return false;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (missing[i] == 0 || (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            if (!clients[i].receive()) return false;
            for (std::string line = clients[i].takeLine(); !line.empty() && missing[i] > 0;
                 line = clients[i].takeLine()) {
                if (!expected.empty() && line != expected) return false;
                if (--missing[i] == 0) --open;
            }
        }
    }
    return true;
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

void BM_EchoToAllClients(benchmark::State& state) {
    const auto clientCount = static_cast<std::size_t>(state.range(0));
    std::vector<Client> clients(clientCount);
    for (Client& client : clients) {
        client.fd = connectTo(host.port());
        if (client.fd < 0) {
            state.SkipWithError("cannot connect to zelhost");
            return;
        }
    }
    if (!readFromAll(clients, kGreetingLines, "")) {
        state.SkipWithError("no greeting");
        return;
    }

    std::vector<double> samples;
    for (auto _ : state) {
        auto began = Clock::now();
        if (::send(clients[0].fd, kCommand.data(), kCommand.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(kCommand.size()) ||
            !readFromAll(clients, 1, kEcho)) {
            state.SkipWithError("the echo did not reach every client");
            break;
        }
        std::chrono::duration<double> elapsed = Clock::now() - began;
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    for (Client& client : clients) ::close(client.fd);
    if (samples.empty()) return;
    state.counters["median_us"] = percentile(samples, 0.5);
    state.counters["p99_us"] = percentile(samples, 0.99);
    state.counters["samples"] = static_cast<double>(samples.size());
}

BENCHMARK(BM_EchoToAllClients)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!host.start()) {
        std::fprintf(stderr, "bench_fanout: zelhost --simulate did not start\n");
        host.stop();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host.stop();
    return 0;
}
