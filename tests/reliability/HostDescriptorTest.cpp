// zelhost under the usual limit of 1,024 descriptors and a flood of idle
// connections beyond it: the flood costs it no time, it goes on serving, and
// it ends with the descriptors it started with.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "reliability/ReliabilitySupport.h"

namespace zel::test {
namespace {

// A newcomer greeted within the limit; it tries again while it is refused.
bool newcomerGreeted(std::uint16_t port, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    do {
        LineClient newcomer(port);
        if (newcomer.readLines(kStartupGreeting.size(), 200ms).size() == kStartupGreeting.size()) return true;
    } while (Clock::now() < deadline);
    return false;
}

TEST(HostDescriptors, AFloodOfIdleConnectionsBeyondTheLimitNeitherSpinsNorKeepsDescriptors) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    constexpr int kFlood = 1100;
    constexpr int kServed = 256;  // the default client limit, which 1,024 descriptors hold
    ASSERT_GT(files.rlim_cur, static_cast<rlim_t>(kFlood + 100)) << "this test needs more descriptors";

    HostUnderTest host({}, {}, 1024);
    ASSERT_EQ(host.failure(), "");
    // Counted once the service is whole and a first client, which costs its
    // socket, has come and gone.
    long descriptorsBefore = -1;
    {
        LineClient probe(host.port());
        ASSERT_EQ(probe.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
        descriptorsBefore = descriptorsOf(host.pid()) - 1;
    }
    ASSERT_TRUE(waitUntil([&] { return descriptorsOf(host.pid()) == descriptorsBefore; }))
        << descriptorsOf(host.pid()) << " descriptors, " << descriptorsBefore << " expected";

    std::vector<std::unique_ptr<LineClient>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<LineClient>(host.port(), 4096));
        ASSERT_TRUE(flood.back()->connected()) << i;
    }
    const std::string refusal = "CLIENT refused from IP 127.0.0.1: 256 clients connected (limit 256)\n";
    EXPECT_TRUE(waitUntil([&] { return countOf(host.process().output(), refusal) == kFlood - kServed; }, 30s))
        << countOf(host.process().output(), refusal) << " refusals";
    EXPECT_LE(descriptorsOf(host.pid()), 1024);

    // Idle, the flood costs no processor time.
    auto cpuBefore = processorTimeOf(host.pid());
    auto wallBefore = Clock::now();
    std::this_thread::sleep_for(1s);  // the span measured
    auto cpu = processorTimeOf(host.pid()) - cpuBefore;
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wallBefore);
    EXPECT_LT(cpu * 10, wall) << cpu.count() << " ms of processor time in " << wall.count() << " ms";

    // Once some of the served ones leave, a newcomer is greeted within a second.
    for (int i = 0; i < 10; ++i) flood[i].reset();
    EXPECT_TRUE(newcomerGreeted(host.port(), 1000ms * kSlowdown)) << host.process().output().substr(0, 2000);

    flood.clear();
    EXPECT_TRUE(waitUntil([&] { return descriptorsOf(host.pid()) == descriptorsBefore; }, 10s))
        << descriptorsOf(host.pid()) << " descriptors, " << descriptorsBefore << " before";
}

}  // namespace
}  // namespace zel::test
