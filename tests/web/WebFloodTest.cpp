// zelhost as a process under the usual limit of 1,024 descriptors, flooded
// with idle connections to its web port: it neither spins nor runs out of
// descriptors, line clients are served throughout, and afterwards the web
// port answers and every descriptor is given back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/Conditions.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

constexpr rlim_t kHostDescriptors = 1024;
constexpr int kFloodConnections = 1100;

int descriptorCount(pid_t pid) {
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (folder == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
    ::closedir(folder);
    return count;
}

// User and system time of the process so far.
std::chrono::milliseconds cpuTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces: state is
    // field 3, utime 14 and stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

std::optional<std::string> statusLine(std::uint16_t webPort, std::chrono::milliseconds limit) {
    LineClient client(webPort);
    if (!client.send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort) + "\r\n\r\n")) {
        return std::nullopt;
    }
    return client.readLine(limit);
}

TEST(WebFlood, IdleConnectionsByTheThousandNeitherSpinNorExhaustZelhost) {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < kFloodConnections + 200) GTEST_SKIP() << "this test needs 1,300 descriptors of its own";
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);

    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root(), {"--http", "0"});
    pid_t pid = host->process().pid();
    const rlimit usual{kHostDescriptors, kHostDescriptors};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0);
    // The line server is told first: it listens before the module is opened, the web panel after.
    std::uint16_t tcpPort = host->waitForPort();
    ASSERT_NE(tcpPort, 0) << host->process().output();
    auto started = host->process().waitForLine("Web panel started: http://127.0.0.1:", 15s * kSlowdown);
    ASSERT_TRUE(started) << host->process().output();
    std::smatch port;
    ASSERT_TRUE(std::regex_search(*started, port, std::regex(":([0-9]+)/$")));
    auto webPort = static_cast<std::uint16_t>(std::stoi(port[1]));
    ASSERT_TRUE(host->waitUntilAttached(tcpPort)) << host->process().output();
    const int startDescriptors = descriptorCount(pid);

    // CPU is measured over the flood and the few seconds after it.
    const auto cpuBefore = cpuTime(pid);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<LineClient>> flood;
    for (int i = 0; i < kFloodConnections; ++i) {
        flood.push_back(std::make_unique<LineClient>(webPort));
        ASSERT_TRUE(flood.back()->connected()) << "connection " << i;
    }
    // Queued behind the whole flood, this one is answered once zelhost has dealt with it.
    EXPECT_EQ(statusLine(webPort, 2s * kSlowdown), "HTTP/1.1 503 Service Unavailable") << host->process().output();
    {
        LineClient lineClient(tcpPort);
        EXPECT_EQ(lineClient.readLines(kStartupGreeting.size(), 1s * kSlowdown).size(), kStartupGreeting.size())
            << "a line client is greeted within 1 s";
    }
    int floodDescriptors = descriptorCount(pid);
    EXPECT_LT(floodDescriptors, static_cast<int>(kHostDescriptors) - 100) << "descriptors left for line clients";

    std::this_thread::sleep_until(began + 3s);
    auto used = cpuTime(pid) - cpuBefore;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::printf("zelhost during the flood: %lld ms of CPU in %lld ms, %d descriptors (%d at the start)\n",
                static_cast<long long>(used.count()), static_cast<long long>(elapsed.count()), floodDescriptors,
                startDescriptors);
    EXPECT_LT(used, elapsed / 10) << "zelhost spins during the flood";

    flood.clear();
    EXPECT_TRUE(waitUntil([&] { return descriptorCount(pid) <= startDescriptors; }, 15s * kSlowdown))
        << descriptorCount(pid) << " descriptors, " << startDescriptors << " at the start";
    EXPECT_EQ(statusLine(webPort, 5s), "HTTP/1.1 200 OK") << host->process().output();
    host->process().signal(SIGTERM);
    EXPECT_EQ(host->process().wait(), 0);
}

}  // namespace
}  // namespace zel::test
