// The server when the process runs short: without descriptors, the listener
// pauses (longer each time) instead of trying again at once, and takes the
// waiting client once one is free.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "NetTestSupport.h"
#include "net/TcpServer.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::RecordingService;

// The lowest descriptor number not in use: with the limit set there, the next
// descriptor the process asks for is refused with EMFILE.
int lowestFreeDescriptor() {
    int probe = ::dup(0);
    ::close(probe);
    return probe;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sets this process's soft limit on descriptors while it lives.
class DescriptorLimitAt {
public:
    explicit DescriptorLimitAt(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered{soft, saved_.rlim_max};
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimitAt() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST(TcpServerFaults, WithoutDescriptorsTheListenerPausesAndTakesTheClientOnceOneIsFree) {
    LogCapture log(1);
    RecordingService service;
    TcpServer server(service, 0);
    ASSERT_TRUE(server.isListening());
    // Made before the limit: the client's own socket must not be the one refused.
    std::unique_ptr<test::LineClient> client;
    {
        DescriptorLimitAt limit(lowestFreeDescriptor() + 1);
        ASSERT_TRUE(limit.ok());
        client = std::make_unique<test::LineClient>(server.port());
        ASSERT_TRUE(client->connected());
        double cpuBefore = cpuSeconds();
        std::this_thread::sleep_for(1s);
        // Trying again at once would keep the loop's thread busy the whole second.
        EXPECT_LT(cpuSeconds() - cpuBefore, 0.2);
    }
    auto freed = std::chrono::steady_clock::now();
    EXPECT_EQ(client->readLines(6), RecordingService::kGreetingLines);
    EXPECT_LT(std::chrono::steady_clock::now() - freed, 1500ms * test::kSlowdown);
    EXPECT_EQ(log.count("Server socket cannot accept a client (Too many open files): "
                        "trying again with pauses of up to 1000 ms\n"),
              1)
        << log.text();
    EXPECT_EQ(log.count("Server socket accepting clients again\n"), 1);
}

}  // namespace
}  // namespace zel
