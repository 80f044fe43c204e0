// The port's reader stands aside while waiting threads read the device: it
// must stay off while their reads keep coming, and always come back.

#include "hid/ReaderParking.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/Conditions.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool signalled(const ReaderParking& parking) {
    pollfd probe{parking.signalFd(), POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1;
}

// Runs park() on a thread of its own; the future holds when it returned.
std::future<Clock::time_point> parkAside(ReaderParking& parking, std::atomic<bool>& keepGoing) {
    return std::async(std::launch::async, [&] {
        parking.park([&] { return keepGoing.load(); });
        return Clock::now();
    });
}

TEST(ReaderParkingTest, StaysParkedWhileReadsKeepComingAndReturnsOnceTheyStop) {
    const auto linger = 200ms;
    ReaderParking parking(linger);
    parking.makeSignal();
    ASSERT_GE(parking.signalFd(), 0);
    EXPECT_FALSE(signalled(parking));
    parking.enterRead();
    parking.enterRead();  // a second thread: still one request to park
    std::uint64_t asked = 0;
    ASSERT_EQ(::read(parking.signalFd(), &asked, sizeof asked), static_cast<ssize_t>(sizeof asked));
    EXPECT_EQ(asked, 1u);
    parking.leaveRead(false);
    std::uint64_t one = 1;
    ASSERT_EQ(::write(parking.signalFd(), &one, sizeof one), static_cast<ssize_t>(sizeof one));

    std::atomic<bool> keepGoing{true};
    auto returned = parkAside(parking, keepGoing);
    // Answered reads a tenth of a linger apart, for more than a linger in all.
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(linger / 10);
        parking.leaveRead(false);
        parking.enterRead();
    }
    EXPECT_EQ(returned.wait_for(0s), std::future_status::timeout) << "the reader came back while reads went on";
    auto lastRead = Clock::now();
    parking.leaveRead(false);
    bool cameBack = returned.wait_for(linger * 2 + 1s * test::kSlowdown) == std::future_status::ready;
    if (!cameBack) {  // let the parked thread go, so that the test ends
        keepGoing = false;
        parking.wakeForClose();
    }
    ASSERT_TRUE(cameBack) << "the reader did not come back once the reads had stopped";
    EXPECT_GE(returned.get(), lastRead);
    EXPECT_FALSE(signalled(parking));  // the reader took the request
}

TEST(ReaderParkingTest, AReadEndingWithoutItsAnswerBringsTheReaderBackAtOnce) {
    ReaderParking parking(10s);  // longer than any wait below
    parking.makeSignal();
    std::atomic<bool> keepGoing{true};
    parking.enterRead();
    auto returned = parkAside(parking, keepGoing);
    parking.leaveRead(true);
    EXPECT_EQ(returned.wait_for(2s * test::kSlowdown), std::future_status::ready);
}

TEST(ReaderParkingTest, CloseWakesAParkedReader) {
    ReaderParking parking(10s);
    parking.makeSignal();
    std::atomic<bool> keepGoing{true};
    parking.enterRead();
    auto returned = parkAside(parking, keepGoing);
    parking.leaveRead(false);  // answered: the reader would linger
    EXPECT_EQ(returned.wait_for(300ms), std::future_status::timeout);
    keepGoing = false;
    parking.wakeForClose();
    EXPECT_EQ(returned.wait_for(2s * test::kSlowdown), std::future_status::ready);
}

}  // namespace
}  // namespace zel
