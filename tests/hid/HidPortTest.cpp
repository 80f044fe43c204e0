#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "PortTestSupport.h"
#include "RecordingListener.h"
#include "SeqpacketPeer.h"
#include "hid/HidPort.h"
#include "hid/UniqueFd.h"
#include "runtime/DebugLog.h"
#include "support/Conditions.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

using test::LogCapture;

bool waitUntilFinished(const HidPort& port, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!port.finished()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(HidPortTest, WritesArePaddedToTheOutputLengthAndLongReportsRefused) {
    EXPECT_TRUE(port->write(ReportBuffer(Bytes{0x81, 0x3F})));
    auto packet = peer.receive();
    ASSERT_TRUE(packet);
    Bytes expected(24, 0);
    expected[0] = 0x81;
    expected[1] = 0x3F;
    EXPECT_EQ(*packet, expected);

    EXPECT_FALSE(port->write(ReportBuffer(numbered(25, 1))));
    EXPECT_TRUE(port->write(ReportBuffer(numbered(24, 7))));
    packet = peer.receive();  // the refused report never reached the device
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, numbered(24, 7));
}

TEST_F(HidPortTest, DeliversEachReportWholeAndPadsShortOnes) {
    test::RecordingListener listener(port.get());
    ASSERT_TRUE(peer.send(numbered(24, 1)));
    ASSERT_TRUE(peer.send(numbered(24, 100)));
    ASSERT_TRUE(peer.send(numbered(40, 50)));  // longer than a report: dropped
    ASSERT_TRUE(peer.send(Bytes{0x11, 0x05, 0x06}));
    ASSERT_TRUE(listener.waitFor(3));

    auto reports = listener.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(Bytes(reports[0].bytes().begin(), reports[0].bytes().end()), numbered(24, 1));
    EXPECT_EQ(Bytes(reports[1].bytes().begin(), reports[1].bytes().end()), numbered(24, 100));
    Bytes key(24, 0);
    key[0] = 0x11;
    key[1] = 0x05;
    key[2] = 0x06;
    EXPECT_EQ(Bytes(reports[2].bytes().begin(), reports[2].bytes().end()), key);
}

TEST_F(HidPortTest, ReportsBeforeAListenerIsRegisteredAreDropped) {
    LogCapture log(1);
    ASSERT_TRUE(peer.send(numbered(24, 1)));
    ASSERT_TRUE(peer.send(numbered(24, 2)));
    // Once the second has been read, the first has been handed to no one.
    ASSERT_TRUE(log.waitFor("RX[24]:02 "));
    test::RecordingListener listener(port.get());
    ASSERT_TRUE(peer.send(numbered(24, 3)));
    ASSERT_TRUE(listener.waitFor(1));
    auto reports = listener.reports();
    while (reports.back().id() != 3) {
        ASSERT_TRUE(listener.waitFor(reports.size() + 1));
        reports = listener.reports();
    }
    for (const ReportBuffer& report : reports) EXPECT_NE(report.id(), 1);
}

TEST_F(HidPortTest, TracesBothDirectionsOnlyWhenTracing) {
    {
        LogCapture quiet(0);
        port->write(ReportBuffer(Bytes{0x94}));
        port->write(ReportBuffer(numbered(30, 0)));  // refused
        ASSERT_TRUE(peer.receive());
        EXPECT_EQ(quiet.text(), "");
    }
    LogCapture log(1);
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{0x81, 0x3F})));
    std::string expected = "TX[24]:81 3F ";
    for (int i = 0; i < 22; ++i) expected += "00 ";
    expected += "\n";
    EXPECT_EQ(log.text(), expected);

    ASSERT_TRUE(peer.send(Bytes{0x11, 0xAB}));
    std::string rx = "RX[2]:11 AB \n";
    EXPECT_TRUE(log.waitFor(rx));
}

TEST_F(HidPortTest, CloseWakesAWaitingReaderAtOnce) {
    test::RecordingListener listener(port.get());
    auto started = std::chrono::steady_clock::now();
    port->close();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(port->finished());
    EXPECT_FALSE(port->isOpen());
    EXPECT_LT(took, 100ms * test::kSlowdown);
    EXPECT_TRUE(peer.seesHangUp());
    EXPECT_FALSE(port->write(ReportBuffer(Bytes{0x94})));
}

TEST_F(HidPortTest, CloseThenOpenDeliversToTheSameListener) {
    test::RecordingListener listener(port.get());
    port->close();
    port->open();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.send(numbered(24, 3)));
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(listener.reports()[0].at(0), 3);
    EXPECT_TRUE(port->write(ReportBuffer(Bytes{0x94})));
    EXPECT_TRUE(peer.receive());
}

// A listener that holds a delivery past the stop limit makes close give up on
// the reader; opening again waits for that reader once more and then reads.
TEST_F(HidPortTest, OpenAfterACloseThatGaveUpOnItsReaderReadsAgainOnceItEnds) {
    test::RecordingListener listener(port.get(), test::RecordingListener::Delivery::HeldUntilOpened);
    ASSERT_TRUE(peer.send(numbered(24, 1)));
    ASSERT_TRUE(listener.waitFor(1));  // the delivery is in progress and held
    port->close();                     // gives up after the stop limit
    EXPECT_FALSE(port->finished());

    auto opened = std::async(std::launch::async, [this] { port->open(); });
    // open is waiting for the old reader, which is still in its delivery.
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    listener.openGate();
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "open waits for ever";
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.send(numbered(24, 2)));
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_EQ(listener.reports().back().at(0), 2);
}

TEST_F(HidPortTest, AHungUpDeviceEndsTheReaderAndFailsWrites) {
    test::RecordingListener listener(port.get());
    peer.hangUp();
    EXPECT_TRUE(waitUntilFinished(*port));  // no busy loop left behind
    EXPECT_TRUE(port->isOpen());            // until its owner closes it
    // No SIGPIPE: the test process would die here otherwise.
    EXPECT_FALSE(port->write(ReportBuffer(Bytes{0x94})));
    port->close();
}

// The device sends as a hidraw node does: without waiting, so a report that
// finds its buffer full would be lost. The listener holds the first report
// while the device sends many times what its buffer holds: the port must go on
// reading, and hand every report on in order once the listener is free again.
TEST_F(HidPortTest, ASlowListenerLosesNoReportAndKeepsTheirOrder) {
    test::RecordingListener listener(port.get(), test::RecordingListener::Delivery::HeldUntilOpened);
    constexpr int kReports = 3000;
    for (int i = 0; i < kReports; ++i) ASSERT_TRUE(peer.sendWhenRoom(keyReport(i))) << "report " << i;
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_LT(listener.reports().size(), 2u);  // still held: the rest wait in the port
    // The reports read before the device went away are still handed on, and the
    // port counts as finished only once they have been.
    peer.hangUp();
    listener.openGate();
    ASSERT_TRUE(waitUntilFinished(*port));
    auto reports = listener.reports();
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kReports));
    for (int i = 0; i < kReports; ++i) ASSERT_EQ(sequenceOf(reports[i]), i) << "position " << i;
}

// True when the thread waits on a futex: a mutex or a condition variable.
bool blockedOnALock(pid_t thread) {
    if (thread == 0) return false;
    std::ifstream wchan("/proc/self/task/" + std::to_string(thread) + "/wchan");
    std::string waitingIn;
    return std::getline(wchan, waitingIn) && waitingIn.find("futex") != std::string::npos;
}

// Takes the answers (kAnswerId) on the reader thread and every other report on
// the delivery thread, and notes each in one list, in the order it was handed
// over whichever thread it came on. Held, it keeps the first delivery waiting
// until the gate opens and notes that report only then, once its delivery ends.
TEST_F(HidPortTest, AnAnswerIsTakenByTheReaderWhenNothingWaits) {
    AnswerTakingListener listener(port.get());
    ASSERT_TRUE(peer.send(keyReport(0)));
    ASSERT_TRUE(listener.waitFor(1));
    // Once the delivery thread waits for more, nothing is queued or in delivery.
    ASSERT_TRUE(test::waitUntil([&] { return blockedOnALock(listener.seen()[0].thread); }));
    ASSERT_TRUE(peer.send(answerReport(1)));
    ASSERT_TRUE(listener.waitFor(2));
    ASSERT_TRUE(peer.send(keyReport(2)));
    ASSERT_TRUE(listener.waitFor(3));
    auto seen = listener.seen();
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].sequence, i);
    EXPECT_FALSE(seen[0].onReader);
    EXPECT_TRUE(seen[1].onReader);
    EXPECT_NE(seen[1].thread, seen[0].thread);  // not the delivery thread: one hand-off less
    EXPECT_EQ(seen[2].thread, seen[0].thread);
}

// Answers read while earlier key reports are still queued or being delivered
// must not overtake them: they wait in the queue and reach the listener in
// their place, none lost. Once with the first delivery held until everything
// is read, once with the device sending as fast as it can, so that answers
// keep arriving just behind keys the delivery thread has not taken yet.
TEST_F(HidPortTest, AnswersKeepTheirPlaceBehindReportsStillWaiting) {
    using First = AnswerTakingListener::First;
    constexpr int kReports = 3000;
    for (First first : {First::HeldUntilOpened, First::Delivered}) {
        SCOPED_TRACE(first == First::Delivered ? "streaming" : "first held");
        AnswerTakingListener listener(port.get(), first);
        ASSERT_TRUE(peer.sendWhenRoom(keyReport(0)));
        if (first == First::HeldUntilOpened) {
            ASSERT_TRUE(listener.waitUntilHeld());
        }
        for (int i = 1; i < kReports; ++i) {
            ASSERT_TRUE(peer.sendWhenRoom(i % 3 == 0 ? keyReport(i) : answerReport(i))) << "report " << i;
        }
        peer.hangUp();
        listener.openGate();
        ASSERT_TRUE(waitUntilFinished(*port));
        auto seen = listener.seen();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(kReports));
        for (int i = 0; i < kReports; ++i) ASSERT_EQ(seen[i].sequence, i) << "position " << i;
        // A fresh connection for the next round.
        port->close();
        port->open();
        ASSERT_TRUE(peer.accept());
    }
}

// Listeners that attach and go while answers stream in: none is called once
// its detach has returned (nor, under the sanitizers, once destroyed).
TEST_F(HidPortTest, ListenersComeAndGoSafelyWhileAnswersStreamIn) {
    struct DetachWatch {
        std::atomic<bool> detached{false};
        std::atomic<int> calls{0};
        std::atomic<int> callsAfterDetach{0};
    };
    struct Listener : ReportListener {
        Listener(HidPort* port, DetachWatch& watch) : ReportListener(port, AttachLater{}), watch(watch) {
            attachToPort();
        }
        ~Listener() override {
            detachFromPort();
            watch.detached = true;
        }
        bool takeAnswerNow(const ReportBuffer&) override {
            count();
            return true;
        }
        void onReport(const ReportBuffer&) override { count(); }
        void count() {
            ++watch.calls;
            if (watch.detached) ++watch.callsAfterDetach;
        }
        DetachWatch& watch;
    };
    std::atomic<bool> sending{true};
    std::thread device([&] {
        for (int i = 0; sending; ++i) {
            if (!peer.sendWhenRoom(answerReport(i))) return;
        }
    });
    for (int round = 0; round < 200; ++round) {
        DetachWatch watch;
        {
            Listener listener(port.get(), watch);
            if (!test::waitUntil([&] { return watch.calls > 0; })) {
                ADD_FAILURE() << "no report reached the listener of round " << round;
                break;
            }
        }
        EXPECT_EQ(watch.callsAfterDetach, 0) << "round " << round;
    }
    sending = false;
    device.join();
}

// How many packets of `size` bytes a Unix seqpacket socket takes before a
// send without waiting fails (what the device side holds for an idle reader).
int packetsASocketHolds(std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    UniqueFd sender(ends[0]);
    UniqueFd receiver(ends[1]);
    Bytes packet(size, 0);
    int held = 0;
    while (::send(sender.get(), packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(size)) ++held;
    return held;
}

// The listener busy and the queue full, so that the reader waits for room:
// close discards what waits, wakes the reader and returns as soon as the
// delivery in progress has.
TEST_F(HidPortTest, CloseWithAFullQueueDiscardsItAndEndsPromptly) {
    const int socketHolds = packetsASocketHolds(24);
    ASSERT_GT(socketHolds, 0);
    test::RecordingListener listener(port.get(), test::RecordingListener::Delivery::HeldUntilOpened);
    ASSERT_TRUE(peer.sendWhenRoom(keyReport(0)));
    ASSERT_TRUE(listener.waitFor(1));  // held, and the only report the delivery took
    // Once this many are sent, the reader has read more than the queue takes
    // (the device side holds socketHolds at most): it waits for room, or is
    // about to. The device side then fills up behind it, so the count is reached.
    const int readerWaits = static_cast<int>(HidPort::kQueuedReportLimit) + 2 + socketHolds;
    std::atomic<int> sent{1};
    std::thread device([&] {
        // Fills the socket to the brim: a full socket turns writable only once
        // mostly drained, so a full one is tried again in a moment. Ends when the
        // port closes, as the send fails then.
        using Result = test::SeqpacketPeer::SendResult;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        for (int i = 1; i < readerWaits + 1000 && std::chrono::steady_clock::now() < deadline;) {
            Result result = peer.trySend(keyReport(i));
            if (result == Result::Failed) return;
            if (result == Result::Sent) {
                ++i;
                ++sent;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    bool full = test::waitUntil([&] { return sent >= readerWaits; }, 20s);

    auto started = std::chrono::steady_clock::now();
    std::thread closer([&] { port->close(); });
    EXPECT_TRUE(test::waitUntil([&] { return !port->isOpen(); }));
    listener.openGate();
    closer.join();
    auto took = std::chrono::steady_clock::now() - started;
    device.join();

    ASSERT_TRUE(full) << sent << " reports sent";
    EXPECT_LT(sent, readerWaits + 1000);  // the queue is bounded: the device was held back
    EXPECT_LT(took, 1s * test::kSlowdown);  // far below the 5000 ms stop limit
    EXPECT_TRUE(port->finished());
    EXPECT_EQ(listener.reports().size(), 1u);  // only the one in progress
}

// The reader may also hand an answer to the listener itself: clearing the
// listener waits for that just as for a delivery by the delivery thread.
TEST_F(HidPortTest, ClearingTheListenerWaitsForADeliveryInProgress) {
    struct SlowListener : ReportListener {
        SlowListener(HidPort* port, bool takesAnswers) : ReportListener(port, AttachLater{}), takesAnswers(takesAnswers) {
            attachToPort();
        }
        ~SlowListener() override { detachFromPort(); }
        bool takeAnswerNow(const ReportBuffer&) override {
            if (!takesAnswers) return false;
            takenByReader = true;
            holdUntilReleased();
            return true;
        }
        void onReport(const ReportBuffer&) override { holdUntilReleased(); }
        void holdUntilReleased() {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            deliveryDone = true;
        }
        const bool takesAnswers;
        std::atomic<bool> takenByReader{false};
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        std::atomic<bool> deliveryDone{false};
    };
    // The reader's turn first, while the fresh port has nothing queued or in delivery.
    for (bool onReaderThread : {true, false}) {
        SCOPED_TRACE(onReaderThread ? "an answer taken by the reader" : "a delivery");
        SlowListener listener(port.get(), onReaderThread);
        ASSERT_TRUE(peer.send(answerReport(1)));
        {
            std::unique_lock<std::mutex> lock(listener.mutex);
            ASSERT_TRUE(listener.changed.wait_for(lock, 5s, [&] { return listener.entered; }));
        }
        EXPECT_EQ(listener.takenByReader, onReaderThread);
        std::atomic<bool> doneWhenCleared{false};
        std::atomic<bool> clearReturned{false};
        std::atomic<pid_t> clearerThread{0};
        std::thread clearer([&] {
            clearerThread = ::gettid();
            port->setListener(nullptr);
            doneWhenCleared = listener.deliveryDone.load();
            clearReturned = true;
        });
        // The delivery is held, so the clear either blocks or has returned too early.
        ASSERT_TRUE(test::waitUntil([&] { return clearReturned || blockedOnALock(clearerThread); }));
        EXPECT_FALSE(clearReturned) << "the clear returned during a delivery";
        {
            std::lock_guard<std::mutex> guard(listener.mutex);
            listener.released = true;
        }
        listener.changed.notify_all();
        clearer.join();
        EXPECT_TRUE(doneWhenCleared);
    }
}

TEST(HidPortDeviceTest, AMissingDeviceIsLoggedAndEveryWriteFails) {
    LogCapture log(0);
    test::TempDir dir;
    std::string path = dir.file("hidraw9");
    HidPort port(moduleAt(path));
    EXPECT_TRUE(port.isOpen());
    EXPECT_NE(log.text().find("WRITE: Cannot open port " + path + " error=2\r\n"), std::string::npos);
    EXPECT_FALSE(port.write(ReportBuffer(Bytes{0x94})));
    auto started = std::chrono::steady_clock::now();
    port.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms * test::kSlowdown);
}

// A character device goes through read() and write(): /dev/null takes every
// write and reads as ended, /dev/full refuses writes.
TEST(HidPortDeviceTest, CharacterDevicesAreReadAndWrittenDirectly) {
    HidPort null(moduleAt("/dev/null"));
    EXPECT_TRUE(null.write(ReportBuffer(Bytes{0x81, 1})));
    EXPECT_TRUE(waitUntilFinished(null));

    LogCapture log(1);
    HidPort full(moduleAt("/dev/full", 4));
    EXPECT_NE(log.text().find("WRITE: Port /dev/full opened\r\n"), std::string::npos);
    EXPECT_FALSE(full.write(ReportBuffer(Bytes{0x81, 1})));
    EXPECT_NE(log.text().find("TX[ERR=28(4)]:81 01 00 00 \n"), std::string::npos);
}

}  // namespace
}  // namespace zel
