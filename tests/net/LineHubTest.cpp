// The hub with in-process clients (no socket): what every kind of client gets
// from it alike — the greeting first, the bound on what it may hold back, the
// place it takes under the client limit, replies to the sender alone.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "NetTestSupport.h"
#include "net/EventLoop.h"
#include "net/LineHub.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::RecordingService;
using test::waitUntil;

// Keeps what it is given; takes it (reports it taken) only when told to.
class HeldClient final : public LineClient {
public:
    explicit HeldClient(bool takesAtOnce) : takesAtOnce_(takesAtOnce) {}

    void deliver(const std::string& line) override {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
        if (takesAtOnce_ && membership) membership->outputTaken(line.size() + 2);
    }
    void close(const std::string& why) override {
        std::lock_guard<std::mutex> guard(mutex_);
        closedWhy_ = why;
        if (membership) membership->leave();
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    std::string closedWhy() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return closedWhy_;
    }

    std::shared_ptr<LineMembership> membership;

private:
    const bool takesAtOnce_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string closedWhy_;
};

class LineHubTest : public ::testing::Test {
protected:
    void start(LineHubSettings settings) {
        stop();
        loop = std::make_unique<EventLoop>();
        hub = std::make_unique<LineHub>(service, loop->context(), settings);
        ASSERT_TRUE(loop->start());
    }
    // The loop goes last: what is still queued on it refers to the hub.
    void stop() {
        if (loop) loop->stop();
        hub.reset();
        loop.reset();
    }
    void TearDown() override { stop(); }

    // Attached on the loop, as every adapter does, so the membership is known before its greeting comes.
    std::shared_ptr<HeldClient> attach(const std::string& name, bool takesAtOnce = true) {
        auto client = std::make_shared<HeldClient>(takesAtOnce);
        std::promise<bool> done;
        boost::asio::post(loop->context(), [&] {
            client->membership = hub->attach(client, name);
            done.set_value(client->membership != nullptr);
        });
        return done.get_future().get() ? client : nullptr;
    }

    LogCapture log;
    RecordingService service;
    std::unique_ptr<EventLoop> loop;
    std::unique_ptr<LineHub> hub;
};

TEST_F(LineHubTest, AnInProcessClientIsGreetedSeesEchoesAndAloneGetsItsReplies) {
    start({});
    auto first = attach("mqtt broker");
    auto second = attach("web 127.0.0.1");
    ASSERT_TRUE(first && second);
    std::vector<std::string> greeting = {RecordingService::kGreeting};
    ASSERT_TRUE(waitUntil([&] { return second->lines().size() == 1; }));
    EXPECT_EQ(first->lines(), greeting);

    first->membership->submit("set led 1");
    ASSERT_TRUE(waitUntil([&] { return second->lines().size() == 2; }));
    EXPECT_EQ(second->lines().back(), "set led 1");
    EXPECT_EQ(log.count("CLIENT connected from IP mqtt broker\n"), 1);
    EXPECT_EQ(hub->clientCount(), 2);

    // One command's reply to its sender comes in order with its echoes, and only there.
    service.echo = false;
    std::promise<void> carriedOut;
    first->membership->submit("get exte", [&] { carriedOut.set_value(); });
    ASSERT_EQ(carriedOut.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first->lines().size(), 2u);
    EXPECT_EQ(service.executed(), (std::vector<std::string>{"set led 1", "get exte"}));

    first->membership->leave();
    first->membership->leave();
    EXPECT_EQ(hub->clientCount(), 1);
    EXPECT_EQ(log.count("   Garbage: deleting client mqtt broker\n"), 1);
    service.notify("notify key x01 x00");
    ASSERT_TRUE(waitUntil([&] { return second->lines().back() == "notify key x01 x00"; }));
    EXPECT_EQ(first->lines().size(), 2u) << "a client that has left gets nothing more";
}

TEST_F(LineHubTest, InProcessClientsTakePlacesUnderTheLimitAndGiveThemBack) {
    start({2, {}, LineEcho::Off});
    auto first = attach("a");
    auto second = attach("b");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(hub->full());
    EXPECT_EQ(attach("c"), nullptr);
    EXPECT_EQ(log.count("CLIENT refused from IP c: 2 clients connected (limit 2)\n"), 1) << log.text();
    second->membership->leave();
    EXPECT_NE(attach("d"), nullptr);
}

// A shut-down that comes before the loop has listed a client, or before it has
// taken a client's leaving, still closes the client and lets go of it: the
// membership and the client must not keep each other alive.
TEST_F(LineHubTest, AShutDownLetsGoOfClientsTheLoopNeverGotTo) {
    for (bool leftFirst : {false, true}) {
        SCOPED_TRACE(leftFirst);
        start({});
        loop->stop();  // what is posted to the loop from here on never runs
        auto client = std::make_shared<HeldClient>(true);
        client->membership = hub->attach(client, "late");
        ASSERT_NE(client->membership, nullptr);
        if (leftFirst) client->membership->leave();
        hub.reset();
        EXPECT_EQ(client->closedWhy(), leftFirst ? "" : "server shutting down");
        std::weak_ptr<HeldClient> watched = client;
        client.reset();
        EXPECT_TRUE(watched.expired());
    }
}

// The size of the line being added counts, so what is held never grows past the bound.
TEST_F(LineHubTest, ALineIsHeldForAClientOnlyIfItFitsWhole) {
    constexpr std::size_t kBound = 4096;
    for (std::size_t over : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(over);
        start({4, ClientOutputLimits{kBound, 10s}, LineEcho::Off});
        auto stalled = attach("stalled", false);
        ASSERT_TRUE(waitUntil([&] { return stalled->lines().size() == 1; }));
        const std::size_t pending = stalled->membership->pendingBytes();
        ASSERT_EQ(pending, RecordingService::kGreeting.size() + 2);

        service.notify(std::string(kBound - pending - 2 + over, 'x'));
        if (over == 0) {
            ASSERT_TRUE(waitUntil([&] { return stalled->lines().size() == 2; }));
            EXPECT_EQ(stalled->membership->pendingBytes(), kBound);
        } else {
            ASSERT_TRUE(log.waitFor("CLIENT stalled dropped: too much output pending (" + std::to_string(pending) +
                                    " bytes pending)\n"))
                << log.text();
            EXPECT_EQ(stalled->closedWhy(), "too much output pending");
            EXPECT_EQ(stalled->lines().size(), 1u);
            EXPECT_TRUE(waitUntil([&] { return hub->clientCount() == 0; }));
        }
    }
}

TEST_F(LineHubTest, AClientThatTakesNothingForTooLongIsDroppedOneThatTakesStays) {
    start({4, ClientOutputLimits{std::size_t{1} << 20, 200ms}, LineEcho::Off});
    auto stalled = attach("stalled", false);
    auto reading = attach("reading");
    ASSERT_TRUE(log.waitFor("CLIENT stalled dropped: it has taken nothing for too long")) << log.text();
    EXPECT_EQ(stalled->closedWhy(), "it has taken nothing for too long");
    EXPECT_EQ(hub->clientCount(), 1);
    EXPECT_EQ(log.count("dropped"), 1);
}

}  // namespace
}  // namespace zel
