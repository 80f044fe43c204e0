// A thread that waits for its answer reads the device itself while the
// reader stands aside: what it reads must reach the listener exactly as the
// reader would have handed it on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "PortTestSupport.h"
#include "support/Conditions.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLongWait = 10s * test::kSlowdown;

// Calls readWhileWaiting; `onStart` runs once, on the waiting thread, when it
// first asks whether it is settled, that is once it holds the read turn.
template <typename OnStart, typename Settled>
Clock::duration readWhileWaiting(HidPort& port, OnStart onStart, Settled settled) {
    bool started = false;
    auto begin = Clock::now();
    port.readWhileWaiting(
        [&] {
            if (!started) {
                started = true;
                onStart();
            }
            return settled();
        },
        begin + kLongWait);
    return Clock::now() - begin;
}

TEST_F(HidPortTest, TheWaitingThreadTakesItsAnswerItself) {
    AnswerTakingListener listener(port.get());
    auto elapsed = readWhileWaiting(
        *port, [&] { EXPECT_TRUE(peer.send(answerReport(0))); }, [&] { return !listener.seen().empty(); });
    auto seen = listener.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].onReader);  // taken as an answer, not delivered
    EXPECT_EQ(seen[0].thread, ::gettid());
    EXPECT_LT(elapsed, kLongWait);
}

// A key report read by the waiting thread goes through the delivery queue,
// and the answer behind it keeps its place behind it.
TEST_F(HidPortTest, AKeyBeforeTheAnswerIsDeliveredFirst) {
    AnswerTakingListener listener(port.get());
    auto elapsed = readWhileWaiting(
        *port,
        [&] {
            EXPECT_TRUE(peer.send(keyReport(0)));
            EXPECT_TRUE(peer.send(answerReport(1)));
        },
        [&] { return listener.seen().size() >= 2; });
    EXPECT_LT(elapsed, kLongWait);
    ASSERT_TRUE(listener.waitFor(2));
    auto seen = listener.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].sequence, 0);
    EXPECT_FALSE(seen[0].onReader);
    EXPECT_EQ(seen[1].sequence, 1);
}

// After a wait that took its answer the reader stands aside for a moment;
// a report that comes then must still be read and delivered.
TEST_F(HidPortTest, AKeyAfterTheAnsweredWaitIsStillDelivered) {
    AnswerTakingListener listener(port.get());
    readWhileWaiting(
        *port, [&] { EXPECT_TRUE(peer.send(answerReport(0))); }, [&] { return !listener.seen().empty(); });
    ASSERT_TRUE(peer.send(keyReport(1)));
    ASSERT_TRUE(listener.waitFor(2));
    auto seen = listener.seen();
    EXPECT_EQ(seen[1].sequence, 1);
    EXPECT_FALSE(seen[1].onReader);
}

// With no answer, the read ends at its deadline (the socket's receive limit
// follows the deadline) rather than blocking on.
TEST_F(HidPortTest, AWaitingReadWithoutAnswerEndsAtItsDeadline) {
    AnswerTakingListener listener(port.get());
    auto begin = Clock::now();
    port->readWhileWaiting([] { return false; }, begin + 150ms);
    auto elapsed = Clock::now() - begin;
    EXPECT_GE(elapsed, 150ms);
    EXPECT_LT(elapsed, 150ms + 1s * test::kSlowdown);
}

// Closing the port ends a waiting read at once, and the close is not held up
// by it.
TEST_F(HidPortTest, CloseEndsAWaitingReadAtOnce) {
    AnswerTakingListener listener(port.get());
    std::promise<void> reading;
    auto waiter = std::async(std::launch::async, [&] {
        return readWhileWaiting(*port, [&] { reading.set_value(); }, [] { return false; });
    });
    ASSERT_EQ(reading.get_future().wait_for(kLongWait), std::future_status::ready);
    auto begin = Clock::now();
    port->close();
    EXPECT_LT(Clock::now() - begin, 2s * test::kSlowdown);
    ASSERT_EQ(waiter.wait_for(2s * test::kSlowdown), std::future_status::ready);
    EXPECT_LT(waiter.get(), kLongWait);
}

// Records reports and when the device ended: how many reports had arrived by then.
class EndRecordingListener : public ReportListener {
public:
    explicit EndRecordingListener(HidPort* port) : ReportListener(port, AttachLater{}) { attachToPort(); }
    ~EndRecordingListener() override { detachFromPort(); }

    void onReport(const ReportBuffer&) override { ++reports; }
    void onDeviceEnded() override {
        reportsWhenEnded = reports.load();
        ++endings;
    }

    std::atomic<int> reports{0};
    std::atomic<int> reportsWhenEnded{-1};
    std::atomic<int> endings{0};
};

// The device going away is told to the listener once, after the reports it
// sent before, also while a thread reads the device waiting for its answer;
// the owner closing the port is no end of the device.
TEST_F(HidPortTest, TheListenerHearsOnceThatTheDeviceEndedButNotOfAClose) {
    EndRecordingListener listener(port.get());
    std::promise<void> reading;
    auto waiter = std::async(std::launch::async, [&] {
        return readWhileWaiting(*port, [&] { reading.set_value(); }, [&] { return listener.endings > 0; });
    });
    ASSERT_EQ(reading.get_future().wait_for(kLongWait), std::future_status::ready);
    ASSERT_TRUE(peer.send(keyReport(1)));
    ASSERT_TRUE(peer.send(keyReport(2)));
    peer.hangUp();
    ASSERT_EQ(waiter.wait_for(2s * test::kSlowdown), std::future_status::ready);
    EXPECT_LT(waiter.get(), 2s * test::kSlowdown);
    ASSERT_TRUE(test::waitUntil([&] { return port->finished(); }));
    EXPECT_EQ(listener.endings, 1);
    EXPECT_EQ(listener.reportsWhenEnded, 2);

    port->close();
    port->open();
    ASSERT_TRUE(peer.accept());
    port->close();
    EXPECT_EQ(listener.endings, 1);
}

}  // namespace
}  // namespace zel
