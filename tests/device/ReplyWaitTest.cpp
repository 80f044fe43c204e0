/*
 * Checks how ReplyWait hands an answer from a reading thread to a waiting one. The order is arm()
 * with the awaited report id, then wait(), while another thread records answers, releases,
 * abandons or reports the device lost. The status stays kPending until something settles it, so a
 * time-out shows as kPending as well. Waits that must end early get a limit of 30 s, and several
 * also check that less than 10 s went by, which leaves slow machines ample room.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/ReplyWait.h"

namespace zel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Makes a report of exactly the given bytes: {0xF2, 1} is built with id 0xF2 and one byte of
// payload, then each position is set, the id included. At least one byte is required, because the
// first is read and the size is reduced by one.
ReportBuffer report(std::initializer_list<std::uint8_t> bytes) {
    ReportBuffer buffer;
    buffer.build(*bytes.begin(), bytes.size() - 1, {});
    std::size_t i = 0;
    for (std::uint8_t byte : bytes) buffer.set(i++, byte);
    return buffer;
}

TEST(ReplyWaitTest, AnAnswerFromAnotherThreadEndsTheWaitAtOnce) {
    ReplyWait replies;
    // Armed before the thread starts, since arming later could discard the answer.
    replies.arm(0xF2);
    std::thread reader([&] {
        std::this_thread::sleep_for(milliseconds(20));
        replies.recordAnswer(report({0xF2, 1}), 0);
    });
    auto started = std::chrono::steady_clock::now();
    ReplyWait::Answer answer = replies.wait(seconds(30));
    auto waited = std::chrono::steady_clock::now() - started;
    reader.join();
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.report, report({0xF2, 1}));
    EXPECT_LT(waited, seconds(10));  // far below the limit: the answer woke the waiter
}

TEST(ReplyWaitTest, OtherReportsNeitherEndTheWaitNorReplaceTheAnswer) {
    ReplyWait replies;
    replies.arm(0x32);
    replies.recordReport(report({0x11, 1, 2}));
    // Still pending, so the key report did not count as an answer; the short limit is all this
    // check costs.
    EXPECT_EQ(replies.wait(milliseconds(10)).status, ReplyWait::kPending);

    replies.recordAnswer(report({0x32, 0, 0, 20, 7}), 0);
    replies.recordReport(report({0x11, 3, 4}));  // a key right after the answer
    ReplyWait::Answer answer = replies.wait(seconds(5));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.report, report({0x32, 0, 0, 20, 7}));
    // The newest report and the answer are kept apart: the key changes lastReport() but not what
    // wait() returned.
    EXPECT_EQ(replies.lastReport(), report({0x11, 3, 4}));
}

TEST(ReplyWaitTest, AnAnswerWithAnotherIdIsALateOneAndDoesNotEndTheWait) {
    ReplyWait replies;
    replies.arm(0xF3);
    replies.recordAnswer(report({0xF1, 1, 0}), 0);  // the answer to an earlier version query
    EXPECT_EQ(replies.status(), ReplyWait::kPending);
    replies.recordAnswer(report({0xF3, 0, 0x20, 0, 32, 9}), 0);
    ReplyWait::Answer answer = replies.wait(seconds(5));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.report, report({0xF3, 0, 0x20, 0, 32, 9}));

    // With no wait armed any answer sets the status.
    replies.recordAnswer(report({0xEF, 4}), 4);
    EXPECT_EQ(replies.status(), 4);
}

TEST(ReplyWaitTest, AnUnknownReportEndsAnyWaitAsAFailure) {
    ReplyWait replies;
    replies.arm(0x32);
    // The id 0x04 is not the awaited 0x32, yet the wait ends with the status given here and hands
    // over the unknown report.
    replies.recordUnknown(report({0x04}), 1);
    ReplyWait::Answer answer = replies.wait(seconds(5));
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.report, report({0x04}));
}

TEST(ReplyWaitTest, ATimeOutLeavesThePendingStatusAndNoReport) {
    ReplyWait replies;
    // An answer from before arm() must not satisfy the next wait, so arming has to drop both its
    // status and its report.
    replies.recordAnswer(report({0xF3}), 0);
    replies.arm(0xF2);
    ReplyWait::Answer answer = replies.wait(milliseconds(20));
    EXPECT_EQ(answer.status, ReplyWait::kPending);
    EXPECT_TRUE(answer.report.empty());
    EXPECT_EQ(replies.status(), ReplyWait::kPending);
}

TEST(ReplyWaitTest, ReleaseWakesAWaiter) {
    ReplyWait replies;
    replies.arm(0xF2);
    std::thread owner([&] {
        std::this_thread::sleep_for(milliseconds(20));
        // The waiter gets the status passed to release(), with no report needed.
        replies.release(0);
    });
    EXPECT_EQ(replies.wait(seconds(30)).status, 0);
    owner.join();
}

TEST(ReplyWaitTest, AbandonEndsTheWaitInProgressAndEveryLaterOneAsTimeOuts) {
    ReplyWait replies;
    replies.arm(0xF2);
    std::thread owner([&] {
        std::this_thread::sleep_for(milliseconds(20));
        replies.abandon();
    });
    // Taken once for both waits, so the final check covers the abandoned wait and the later one
    // together.
    auto started = std::chrono::steady_clock::now();
    ReplyWait::Answer answer = replies.wait(seconds(30));
    owner.join();
    EXPECT_EQ(answer.status, ReplyWait::kPending);
    EXPECT_TRUE(answer.report.empty());

    // Later waits end at once, even when an answer came in meanwhile.
    replies.arm(0xF3);
    replies.recordAnswer(report({0xF3, 0}), 0);
    EXPECT_EQ(replies.wait(seconds(30)).status, ReplyWait::kPending);
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
}

TEST(ReplyWaitTest, ALostDeviceEndsEveryWaitAtOnceUntilItIsBack) {
    ReplyWait replies;
    replies.arm(0xF2);
    std::thread reader([&] {
        std::this_thread::sleep_for(milliseconds(20));
        replies.deviceGone();
    });
    auto started = std::chrono::steady_clock::now();
    ReplyWait::Answer answer = replies.wait(seconds(30));
    reader.join();
    EXPECT_EQ(answer.status, ReplyWait::kPending);
    // The status is kPending as after a time-out; only this flag tells a lost device from a slow
    // one.
    EXPECT_TRUE(answer.deviceLost);
    EXPECT_TRUE(replies.deviceLost());

    replies.arm(0xF3);
    // Settled straight after arming, because no answer can be expected while the device is gone.
    EXPECT_TRUE(replies.settled());
    EXPECT_TRUE(replies.wait(seconds(30)).deviceLost);
    // An answer read before the device ended is still the answer.
    replies.arm(0xF3);
    replies.recordAnswer(report({0xF3, 0}), 0);
    answer = replies.wait(seconds(30));
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.deviceLost);
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));

    replies.deviceBack();
    replies.arm(0xF4);
    // With the device back, arming leaves the wait open again, and the wait below runs into an
    // ordinary time-out.
    EXPECT_FALSE(replies.settled());
    answer = replies.wait(milliseconds(10));
    EXPECT_EQ(answer.status, ReplyWait::kPending);
    EXPECT_FALSE(answer.deviceLost);
}

}  // namespace
}  // namespace zel
