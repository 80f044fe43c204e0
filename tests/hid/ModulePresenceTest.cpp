#include "hid/ModulePresence.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "FileAccessOverride.h"
#include "report/ReportIds.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Mode;
using sim::ModuleHost;
using sim::PlugPlace;
using WaitEnd = ModulePresence::WaitEnd;

const HidSearchCriteria kCriteria{kModuleManufacturer, kKeyboardProduct, kFlasherProduct, kModuleVendorId, {}};

// The voluntary and involuntary context switches of one thread of this process.
long contextSwitches(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// One waitForModule on its own thread, as the server's worker runs it; with
// `asUser`, that thread meets file permissions as a user does.
class Waiter {
public:
    explicit Waiter(ModulePresence& presence, bool asUser = false,
                    std::optional<Clock::time_point> deadline = std::nullopt)
        : presence_(presence) {
        thread_ = std::thread([this, asUser, deadline] {
            bool user = !asUser || test::dropFileAccessOverride();
            {
                std::lock_guard<std::mutex> guard(mutex_);
                tid_ = ::gettid();
                asUser_ = user;
            }
            ModulePresence::WaitResult result;
            if (user) result = presence_.waitForModule([this](const std::vector<std::string>& lines) { hear(lines); },
                                                       deadline);
            std::lock_guard<std::mutex> guard(mutex_);
            result_ = std::move(result);
            ended_ = true;
            changed_.notify_all();
        });
    }

    ~Waiter() {
        presence_.shutDown();  // a wait that never ended must not hold the test forever
        thread_.join();
    }

    // False when the thread could not give up root's file access powers.
    bool meetsPermissions() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 5s, [this] { return tid_ != 0; });
        return asUser_;
    }

    pid_t tid() {
        meetsPermissions();
        std::lock_guard<std::mutex> guard(mutex_);
        return tid_;
    }

    // Waits until a line holding `piece` was said.
    bool said(const std::string& piece, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return countLocked(piece) > 0; });
    }

    int count(const std::string& piece) {
        std::lock_guard<std::mutex> guard(mutex_);
        return countLocked(piece);
    }

    // The result once the wait has ended; nothing when it has not within `limit`.
    std::optional<ModulePresence::WaitResult> end(std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return ended_; })) return std::nullopt;
        return std::move(result_);
    }

private:
    void hear(const std::vector<std::string>& lines) {
        std::lock_guard<std::mutex> guard(mutex_);
        heard_.insert(heard_.end(), lines.begin(), lines.end());
        changed_.notify_all();
    }

    int countLocked(const std::string& piece) const {
        int found = 0;
        for (const std::string& line : heard_) found += line.find(piece) != std::string::npos ? 1 : 0;
        return found;
    }

    ModulePresence& presence_;
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    bool asUser_ = false;
    std::vector<std::string> heard_;
    bool ended_ = false;
    ModulePresence::WaitResult result_;
    std::thread thread_;
};

class ModulePresenceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.ok()) << module.error(); }

    // Serves the module that is there now, as a server does after opening it.
    void serveWhatIsThere(ModulePresence& presence) {
        HidSelection first = presence.lookNow();
        ASSERT_TRUE(first.device);
        presence.served(*first.device);
    }

    test::TempDir dir;
    ModuleHost module{dir.path(), Mode::Keyboard};  // hidraw0 on USB port 1-1
};

TEST_F(ModulePresenceTest, AModuleBackUnderAnotherNodeIsFoundAtOnceAndNothingRunsMeanwhile) {
    ModulePresence presence(kCriteria, dir.path());
    serveWhatIsThere(presence);
    ASSERT_TRUE(module.unplug());
    Waiter waiter(presence);
    ASSERT_TRUE(waiter.said("No device found"));

    // Asleep until the kernel says something: no interval wakes it.
    const long before = contextSwitches(waiter.tid());
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(contextSwitches(waiter.tid()) - before, 1);

    ASSERT_TRUE(module.plug(PlugPlace{7, std::nullopt, false}));
    auto result = waiter.end();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->end, WaitEnd::Found);
    EXPECT_EQ(result->device->devicePath, dir.file("dev/hidraw7"));
    EXPECT_EQ(waiter.count("No device found"), 1);  // said once per absence
}

// udev makes the node first and gives it the rule's permissions a moment later.
TEST_F(ModulePresenceTest, ANodeRefusedAtFirstIsTakenWhenItsPermissionsChange) {
    // A grace far beyond the test's limits: only the change itself can end the wait.
    ModulePresence presence(kCriteria, dir.path(), 60s);
    serveWhatIsThere(presence);
    ASSERT_TRUE(module.unplug());
    ASSERT_TRUE(module.plug(PlugPlace{std::nullopt, std::nullopt, true}));
    Waiter waiter(presence, true);
    if (!waiter.meetsPermissions()) GTEST_SKIP() << "cannot give up the file access override of root here";
    ASSERT_TRUE(waiter.said("No device found"));  // it looked, was refused, and waits

    ASSERT_TRUE(module.setNodePermissions(0660));
    auto result = waiter.end();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->end, WaitEnd::Found);
    EXPECT_EQ(result->device->devicePath, dir.file("dev/hidraw0"));
    EXPECT_EQ(waiter.count("Permission denied"), 0);  // not within the grace
}

TEST_F(ModulePresenceTest, ThePermissionHintComesOnceTheNodeStayedUnreadableForTheGrace) {
    ModulePresence presence(kCriteria, dir.path(), 300ms);
    ASSERT_TRUE(module.unplug());
    const auto plugged = Clock::now();
    ASSERT_TRUE(module.plug(PlugPlace{std::nullopt, std::nullopt, true}));
    Waiter waiter(presence, true);
    if (!waiter.meetsPermissions()) GTEST_SKIP() << "cannot give up the file access override of root here";
    ASSERT_TRUE(waiter.said("Permission denied on " + dir.file("dev/hidraw0")));
    EXPECT_GE(Clock::now() - plugged, 300ms);
    EXPECT_EQ(waiter.count("No device found"), 1);
    EXPECT_EQ(waiter.count("Permission denied"), 1);

    presence.shutDown();
    auto result = waiter.end();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, WaitEnd::ShutDown);
}

TEST_F(ModulePresenceTest, ShutDownAndTheDeadlineEndTheWait) {
    ModulePresence presence(kCriteria, dir.path());
    ASSERT_TRUE(module.unplug());
    const auto start = Clock::now();
    {
        Waiter limited(presence, false, start + 200ms);
        auto result = limited.end();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->end, WaitEnd::Deadline);
        EXPECT_GE(Clock::now() - start, 200ms);
    }
    ModulePresence other(kCriteria, dir.path());
    Waiter waiter(other);
    ASSERT_TRUE(waiter.said("No device found"));
    other.shutDown();
    auto result = waiter.end();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, WaitEnd::ShutDown);
    // Every later wait ends at once, even with the module there.
    ASSERT_TRUE(module.plug());
    EXPECT_EQ(other.waitForModule([](const std::vector<std::string>&) {}).end, WaitEnd::ShutDown);
}

TEST_F(ModulePresenceTest, WithoutADeviceFolderTheWaitFailsAndSaysWhy) {
    test::TempDir empty;
    ModulePresence presence(kCriteria, empty.path());
    std::vector<std::string> said;
    auto result = presence.waitForModule([&](const std::vector<std::string>& lines) { said = lines; });
    EXPECT_EQ(result.end, WaitEnd::Failed);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], result.failure);
    EXPECT_EQ(result.failure.rfind("Cannot watch " + empty.file("dev") + " for the module: ", 0), 0u) << said[0];
}

// With two modules plugged in, a server stays with the one it serves.
TEST_F(ModulePresenceTest, TheServedModuleIsTakenBackAndTheOtherLeftAlone) {
    ModuleHost second(dir.path(), Mode::Keyboard, 0, 1);  // hidraw1 on USB port 1-2
    ASSERT_TRUE(second.ok()) << second.error();
    ModulePresence presence(kCriteria, dir.path());
    EXPECT_FALSE(presence.lookNow().device);  // two: the user has to pick one

    HidSearchCriteria first = kCriteria;
    first.device = "hidraw0";
    presence.served(*HidDeviceFinder(dir.path()).choose(first).device);
    ASSERT_TRUE(module.unplug());
    Waiter waiter(presence);
    ASSERT_TRUE(waiter.said("Leaving alone the module on USB port 1-2"));
    ASSERT_TRUE(module.plug(PlugPlace{5, std::nullopt, false}));
    auto result = waiter.end();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->end, WaitEnd::Found);
    EXPECT_EQ(result->device->devicePath, dir.file("dev/hidraw5"));

    // A node named by the user is taken as today, whatever was served.
    HidSearchCriteria named = kCriteria;
    named.device = dir.file("dev/hidraw1");
    ModulePresence byName(named, dir.path());
    byName.served(*result->device);
    auto picked = byName.lookNow();
    ASSERT_TRUE(picked.device);
    EXPECT_EQ(picked.device->devicePath, dir.file("dev/hidraw1"));
}

}  // namespace
}  // namespace zel
