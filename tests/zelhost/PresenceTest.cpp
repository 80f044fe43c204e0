// How zelhost follows its module: asleep until the kernel or the port says
// something, never touching a node that is not a module, and staying with the
// module it serves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "HostTestSupport.h"
#include "hid/SysfsLayout.h"
#include "hid/UniqueFd.h"
#include "support/Conditions.h"
#include "support/ProcessFacts.h"

namespace zel::test {
namespace {

// The thread sanitizer's runtime runs a thread of its own in the program that
// wakes ten times a second: under it, the figure says nothing of zelhost's threads.
#if defined(__SANITIZE_THREAD__)
constexpr bool kWakeUpsMeaningful = false;
#else
constexpr bool kWakeUpsMeaningful = true;
#endif

long wakeUpsWithin(pid_t pid, std::chrono::milliseconds span) {
    long before = contextSwitches(pid);
    std::this_thread::sleep_for(span);  // the span under test
    return contextSwitches(pid) - before;
}

// Sends `request` to the web panel and reads until `expected` shows in what
// comes back; the time that took, or nothing when it did not come within `limit`.
std::optional<std::chrono::milliseconds> webAnswer(std::uint16_t webPort, const std::string& request,
                                                   const std::string& expected, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(webPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return std::nullopt;
    }
    std::string received;
    const auto deadline = start + limit;
    while (received.find(expected) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{socket.get(), POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (count <= 0) return std::nullopt;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

std::unique_ptr<LineClient> greeted(std::uint16_t port) {
    auto client = std::make_unique<LineClient>(port);
    EXPECT_EQ(client->readLines(kStartupGreeting.size(), 10s).size(), kStartupGreeting.size());
    return client;
}

// zelhost serving the model, with a client that has been greeted.
struct Served {
    std::unique_ptr<HostProcess> host;
    std::uint16_t port = 0;
    std::unique_ptr<LineClient> client;
};

Served serve(const ModelProcess& model, std::vector<std::string> arguments = {}) {
    Served served;
    served.host = HostProcess::plainService(model.root(), std::move(arguments));
    served.port = served.host->waitForPort();
    if (served.port == 0 || !served.host->waitUntilAttached(served.port)) return served;
    served.client = greeted(served.port);
    return served;
}

void endHost(HostProcess& host) {
    ASSERT_TRUE(host.process().signal(SIGTERM));
    EXPECT_EQ(host.process().wait(5s), 0) << host.process().output();
}

TEST(HostPresence, IdleItSleepsWithTheModulePresentAwayAndWithClients) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    Served served = serve(model);
    ASSERT_TRUE(served.client) << served.host->process().output();
    const pid_t pid = served.host->process().pid();
    std::vector<std::unique_ptr<LineClient>> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(greeted(served.port));
    // A thread woken at intervals (a health check, an accept or a collector
    // cycle of a quarter second) wakes eight times in two seconds; asleep, none.
    auto expectAsleep = [pid](const char* when) {
        std::this_thread::sleep_for(200ms);  // what the last event set going settles
        if (!kWakeUpsMeaningful) {
            std::printf("wake-ups %s not counted: the sanitizer's own thread wakes\n", when);
            return;
        }
        EXPECT_LE(wakeUpsWithin(pid, 2s), 2) << when;
    };
    expectAsleep("with the module present and six idle clients");

    ASSERT_EQ(model.control("unplug"), "ok");
    EXPECT_EQ(served.client->readLine(), "notify module away");
    ASSERT_TRUE(served.host->process().waitForLine("Module lost - looking for it again"));
    expectAsleep("with the module away");

    // A client that goes is collected at once, though nothing wakes the collector at intervals.
    idle.pop_back();
    EXPECT_TRUE(served.host->process().waitForLine("   Garbage: deleting client ", 1s));
    endHost(*served.host);
}

// The finder reads who a node is from sysfs and opens only a module's; a
// foreign node is not opened at start, after a loss, when its own permissions
// change (which makes zelhost look) nor when the module comes back.
TEST(HostPresence, AForeignNodeIsNeverOpened) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    SysfsHidInterface keyboard;
    keyboard.hidrawName = "hidraw9";
    keyboard.usbPort = "1-9";
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    keyboard.manufacturer = "Logitech";
    keyboard.product = "USB Keyboard";
    keyboard.hidName = "Logitech USB Keyboard";
    keyboard.reportDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0};
    std::string error;
    ASSERT_TRUE(writeSysfsHidInterface(model.root(), keyboard, &error)) << error;
    // A plain file: any open of it would succeed, and the watch sees every one.
    const std::string decoy = model.root() + "/dev/hidraw9";
    { std::ofstream(decoy) << ""; }
    ASSERT_EQ(::chmod(decoy.c_str(), 0666), 0);
    UniqueFd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(opens.get(), decoy.c_str(), IN_OPEN), 0);

    Served served = serve(model);
    ASSERT_TRUE(served.client) << served.host->process().output();
    ASSERT_EQ(model.control("unplug"), "ok");
    EXPECT_EQ(served.client->readLine(), "notify module away");
    ASSERT_TRUE(served.host->process().waitForLine("No device found - ", 5s)) << served.host->process().output();
    ASSERT_EQ(::chmod(decoy.c_str(), 0660), 0);
    ASSERT_EQ(::chmod(decoy.c_str(), 0666), 0);
    ASSERT_EQ(model.control("plug"), "ok");
    EXPECT_EQ(served.client->readLine(), "notify module back");
    endHost(*served.host);

    char events[256];
    EXPECT_LT(::read(opens.get(), events, sizeof events), 0) << "the foreign node was opened";
}

// A replugged module may come back under another node number, or on another
// port when it was moved: either way it gets the clients' picture at once.
TEST(HostPresence, ItComesBackUnderAnotherNodeOrOnAnotherPortWithThePicture) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    Served served = serve(model);
    ASSERT_TRUE(served.client) << served.host->process().output();
    ASSERT_TRUE(served.client->send("set text 0 0 Kept\r\n"));
    ASSERT_EQ(served.client->readLine(), "set text 0 0 KeptZEL-COR-2x20    ");

    struct Return {
        const char* plug;
        const char* logged;  // a line the return leaves in the log, or ""
    };
    const Return returns[] = {
        {"plug node 5", ""},
        {"plug port 1-7", "Taking the module on USB port 1-7 as the one served before on USB port 1-1"}};
    for (const Return& comeback : returns) {
        SCOPED_TRACE(comeback.plug);
        ASSERT_EQ(model.control("unplug"), "ok");
        EXPECT_EQ(served.client->readLine(), "notify module away");
        // A module on another port counts as a newcomer only when it appeared
        // after zelhost's first look: a replug by hand takes longer than that.
        ASSERT_TRUE(served.host->process().waitForLine("No device found - ", 5s)) << served.host->process().output();
        ASSERT_EQ(model.control(comeback.plug), "ok");
        auto plugged = std::chrono::steady_clock::now();
        EXPECT_EQ(served.client->readLine(3s), "notify module back") << served.host->process().output();
        // Not found at a later look: at once (a search interval would take hundreds of ms).
        EXPECT_LT(std::chrono::steady_clock::now() - plugged, 200ms * kSlowdown);
        if (*comeback.logged != '\0') {
            EXPECT_TRUE(served.host->process().waitForLine(comeback.logged, 1s)) << served.host->process().output();
        }
        EXPECT_TRUE(waitUntil([&] {
            return model.control("state").find("\"rows\":[\"KeptZEL-COR-2x20    \"") != std::string::npos;
        }));
    }
    endHost(*served.host);
}

// udev makes the node first and gives it the rule's permissions a moment
// later: the refusal in between is neither final nor reported.
TEST(HostPresence, ANodeRefusedAtFirstIsTakenOnceItsPermissionsChange) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    // As root, zelhost runs without the capability that reads past permissions.
    std::vector<std::string> arguments = {"--no-tray", "--port", "0"};
    std::string program = programPath("zelhost");
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to drop its file access";
        arguments.insert(arguments.begin(), {"--bounding-set", "-dac_override,-dac_read_search", program});
        program = "/usr/bin/setpriv";
    }
    std::vector<std::string> environment = headlessEnvironment();
    environment.push_back("ZELCOR_HID_ROOT=" + model.root());
    ChildProcess host(program, arguments, environment);
    std::optional<std::string> started = host.waitForLine("Server socket started: ", 15s);
    ASSERT_TRUE(started) << host.output();
    const auto port = static_cast<std::uint16_t>(std::stoi(started->substr(started->rfind(' ') + 1)));
    auto client = greeted(port);
    ASSERT_TRUE(host.waitForLine("HID device ", 5s)) << host.output();

    ASSERT_EQ(model.control("unplug"), "ok");
    EXPECT_EQ(client->readLine(), "notify module away");
    ASSERT_EQ(model.control("plug unreadable"), "ok");
    EXPECT_EQ(client->readLine(500ms), std::nullopt) << "an unreadable node was taken: " << host.output();
    ASSERT_EQ(model.control("chmod 660"), "ok");
    EXPECT_EQ(client->readLine(2s), "notify module back") << host.output();
    EXPECT_EQ(host.output().find("Permission denied"), std::string::npos) << host.output();
    ASSERT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(5s), 0) << host.output();
}

// Two modules: zelhost serves the first, the second is plugged in later. A
// blip of the first, short or long, brings zelhost back to the first; the
// second, there all along, is never taken over.
TEST(HostPresence, WithTwoModulesABlipOfTheServedOneBringsThatOneBack) {
    ModelProcess first;
    ASSERT_EQ(first.failure(), "");
    Served served = serve(first);
    ASSERT_TRUE(served.client) << served.host->process().output();
    ModelProcess second(first, 1);
    ASSERT_EQ(second.failure(), "");

    int round = 0;
    for (auto blip : {20ms, 600ms}) {
        SCOPED_TRACE(std::to_string(blip.count()) + " ms away");
        ASSERT_EQ(first.control("unplug"), "ok");
        std::this_thread::sleep_for(blip);  // the span under test
        ASSERT_EQ(first.control("plug"), "ok");
        EXPECT_EQ(served.client->readLine(), "notify module away");
        EXPECT_EQ(served.client->readLine(3s), "notify module back") << served.host->process().output();

        const std::string text = "Round" + std::to_string(++round);
        ASSERT_TRUE(served.client->send("set text 0 0 " + text + "\r\n"));
        ASSERT_TRUE(served.client->readLine().has_value());
        EXPECT_TRUE(waitUntil([&] { return first.control("state").find("\"" + text) != std::string::npos; }));
        EXPECT_EQ(second.control("state").find("\"" + text), std::string::npos);
    }
    EXPECT_EQ(served.host->process().output().find("Too many devices"), std::string::npos)
        << served.host->process().output();
    endHost(*served.host);
}

// The web panel's threads take the controller's picture and hand browsers to
// the line server while the module comes back; however long the return waits
// for a command (here one that waits on a muted module), the page loads and a
// WebSocket is greeted at once.
TEST(HostPresence, TheWebPanelIsServedWhileAMutedModuleComesBack) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root(), {"--http", "0"});
    const std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    auto started = host->process().waitForLine("Web panel started: http://127.0.0.1:", 15s);
    ASSERT_TRUE(started) << host->process().output();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(*started, found, std::regex(":([0-9]+)/$")));
    const auto webPort = static_cast<std::uint16_t>(std::stoi(found[1]));
    ASSERT_TRUE(host->waitUntilAttached(port));
    auto watcher = greeted(port);
    auto asking = greeted(port);

    const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(webPort) + "\r\n";
    const std::string state = "GET /api/state HTTP/1.1\r\n" + hostLine + "\r\n";
    const std::string upgrade = "GET /ws HTTP/1.1\r\n" + hostLine +
                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(model.control("mute on"), "ok");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A command that waits for the muted module's answer while it goes and comes back.
        const std::string before = model.control("received");
        ASSERT_TRUE(asking->send("get inte\r\n"));
        ASSERT_TRUE(waitUntil([&] { return model.control("received") != before; }));
        ASSERT_EQ(model.control("unplug"), "ok");
        ASSERT_EQ(model.control("plug"), "ok");
        auto page = std::async(std::launch::async, [&] { return webAnswer(webPort, state, "\"rows\"", 2s); });
        auto socket = std::async(std::launch::async, [&] { return webAnswer(webPort, upgrade, "set led", 2s); });
        std::optional<std::chrono::milliseconds> pageTime = page.get();
        std::optional<std::chrono::milliseconds> socketTime = socket.get();
        ASSERT_TRUE(pageTime) << host->process().output();
        ASSERT_TRUE(socketTime) << host->process().output();
        EXPECT_LT(*pageTime, 500ms * kSlowdown);
        EXPECT_LT(*socketTime, 500ms * kSlowdown);
        EXPECT_EQ(watcher->readLine(), "notify module away");
        EXPECT_EQ(watcher->readLine(3s), "notify module back");
        // Its answer and the two notices, in whatever order the threads made them.
        std::vector<std::string> heard = asking->readLines(3, 3s);
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, (std::vector<std::string>{"err module away", "notify module away", "notify module back"}));
    }
    endHost(*host);
}

}  // namespace
}  // namespace zel::test
