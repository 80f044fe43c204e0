// The server while a command does not return: greetings go on, and taking the
// server down ends the command's wait instead of leaving its thread behind.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "NetTestSupport.h"
#include "net/TcpServer.h"
#include "support/Conditions.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A service whose every command waits for an answer that never comes, until
// its waits are abandoned.
class SilentModuleService : public LineService {
public:
    // The wait releases the mutex, so several commands can block here at once and the other
    // methods stay callable meanwhile.
    bool execute(const std::string& /*line*/) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++running_;
        changed_.notify_all();
        // The flag is checked before sleeping, so a command that starts after abandonWaits()
        // returns without blocking.
        changed_.wait(lock, [this] { return abandoned_; });
        --running_;
        ++ended_;
        return true;
    }
    std::string describeState() override { return "set led x00"; }
    void setServer(ServerLink* /*server*/) override {}
    // The flag is set under the mutex, so a command cannot miss the wake-up between checking it
    // and falling asleep. It holds for later commands too, until resumeWaits() clears it.
    void abandonWaits() override {
        std::lock_guard<std::mutex> guard(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }
    void resumeWaits() override {
        std::lock_guard<std::mutex> guard(mutex_);
        abandoned_ = false;
    }

    // Tells whether a command is inside its wait right now; after 5 s without one it gives false
    // instead of hanging the test.
    bool waitUntilRunning() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return running_ > 0; });
    }
    int ended() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool abandoned_ = false;
    int running_ = 0;
    int ended_ = 0;
};

TEST(ServerWithASilentModule, NewClientsAreGreetedAtOnceWhileACommandWaits) {
    SilentModuleService service;
    TcpServer server(service, 0);
    test::LineClient asking(server.port());
    ASSERT_EQ(asking.readLine(), "set led x00");
    asking.send("get inte\r\n");
    ASSERT_TRUE(service.waitUntilRunning());

    std::vector<std::unique_ptr<test::LineClient>> newcomers;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        newcomers.push_back(std::make_unique<test::LineClient>(server.port()));
        EXPECT_EQ(newcomers.back()->readLine(1s), "set led x00");
        EXPECT_LT(Clock::now() - start, 100ms * test::kSlowdown);
    }
    // The asking client plus three newcomers, which the vector keeps connected until the end.
    EXPECT_EQ(server.clientCount(), 4);
}

TEST(ServerWithASilentModule, TakingTheServerDownEndsTheWaitingCommandAndLeavesNoThread) {
    test::LogCapture log;
    SilentModuleService service;
    // Counted before the server exists, so every thread the server starts has to be gone again at
    // the end.
    int threadsBefore = test::threadCount();
    auto server = std::make_unique<TcpServer>(service, 0);
    test::LineClient asking(server->port());
    ASSERT_EQ(asking.readLine(), "set led x00");
    asking.send("get inte\r\n");
    ASSERT_TRUE(service.waitUntilRunning());
    // Its greeting is never read, so the server may go down at any point of taking this client in.
    test::LineClient waitingForGreeting(server->port());

    auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, 1000ms * test::kSlowdown);
    // Exactly one command was sent, and it must have left its wait by the time the destructor
    // returns.
    EXPECT_EQ(service.ended(), 1);
    EXPECT_EQ(log.text().find("did not end in time"), std::string::npos) << log.text();
    EXPECT_TRUE(test::waitUntil([&] { return test::threadCount() == threadsBefore; }));
}

}  // namespace
}  // namespace zel
