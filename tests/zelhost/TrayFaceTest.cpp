// The desktop face of zelhost on a virtual X display (Xvfb) with a system tray
// host (trayer), driven from the outside with xdotool and looked at with Xlib.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/Conditions.h"
#include "zelhost/HostTestSupport.h"

#ifdef ZEL_TEST_HAVE_X11
#include "zelhost/X11Probe.h"
#endif

namespace zel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Environment for a program on the virtual display, kept off any desktop bus
// (so Qt's icon goes to the X tray) and off any platform choice of the caller.
std::vector<std::string> displayEnvironment(const std::string& display) {
    return {"DISPLAY=" + display, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
            "XDG_SESSION_TYPE"};
}

// A display number from `first` on that no X server uses: nothing listens on its socket.
std::string unusedDisplay(int first = 4711) {
    for (int number = first;; ++number) {
        struct stat info {};
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (::stat(socket.c_str(), &info) != 0 && ::stat(lock.c_str(), &info) != 0) return ":" + std::to_string(number);
    }
}

// A display that cannot be reached must not bring zelhost down: it serves
// without a window, as on a machine without a desktop.
TEST(TrayFace, UnreachableDisplayFallsBackToThePlainService) {
#ifndef ZEL_TEST_HOST_HAS_TRAY
    GTEST_SKIP() << "zelhost was built without its Qt face";
#endif
    TempDir emptyRoot;
    std::vector<std::string> environment = displayEnvironment(unusedDisplay());
    environment.push_back("ZELCOR_HID_ROOT=" + emptyRoot.path());
    HostProcess host({"--port", "0"}, environment);
    ChildProcess& process = host.process();
    EXPECT_TRUE(process.waitForLine("No device found - ", 15s)) << process.output();
    ASSERT_TRUE(process.signal(SIGTERM));
    EXPECT_EQ(process.wait(), 0) << process.output();
}

// An X server that takes the connection and never answers, as a program that
// happens to hold the port of a stale DISPLAY does: display N is reached on
// 127.0.0.1:6000+N once it has no local socket.
class SilentDisplay {
public:
    SilentDisplay() {
        for (int attempt = 0; attempt < 100 && listener_ < 0; ++attempt) {
            std::string name = unusedDisplay(4711 + attempt);
            int number = std::stoi(name.substr(1));
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) {
                listener_ = fd;
                name_ = name;
            } else {
                ::close(fd);
            }
        }
    }
    ~SilentDisplay() {
        for (int fd : {listener_, client_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    const std::string& name() const { return name_; }
    // Waits for a client of the display and keeps its connection, unanswered.
    bool acceptClient(std::chrono::milliseconds limit) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1) return false;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

private:
    std::string name_;
    int listener_ = -1;
    int client_ = -1;
};

class SilentDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef ZEL_TEST_HOST_HAS_TRAY
        GTEST_SKIP() << "zelhost was built without its Qt face";
#endif
        ASSERT_FALSE(display.name().empty()) << "no free display port";
        ASSERT_EQ(model.failure(), "");
        std::vector<std::string> environment = displayEnvironment(display.name());
        environment.push_back("ZELCOR_HID_ROOT=" + model.root());
        started = Clock::now();
        host = std::make_unique<HostProcess>(std::vector<std::string>{"--port", "0"}, environment);
        port = host->waitForPort();
        ASSERT_NE(port, 0) << host->process().output();
        ASSERT_TRUE(display.acceptClient(10s)) << "zelhost did not look for a tray: " << host->process().output();
    }

    SilentDisplay display;
    ModelProcess model;
    Clock::time_point started;
    std::unique_ptr<HostProcess> host;
    std::uint16_t port = 0;
};

TEST_F(SilentDisplayTest, SigtermEndsZelhostWhileItWaitsForTheDisplay) {
    auto signalled = Clock::now();
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(1000ms * kSlowdown), 0) << host->process().output();
    EXPECT_LT(Clock::now() - signalled, 1000ms * kSlowdown);
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(SilentDisplayTest, AfterTwoSecondsWithoutAnAnswerItIsThePlainService) {
    ASSERT_TRUE(host->process().waitForLine(
        "No system tray within 2 s (the display does not answer): zelhost runs as a plain service", 10s))
        << host->process().output();
    auto waited = Clock::now() - started;
    EXPECT_GE(waited, 2000ms);
    EXPECT_LT(waited, 2000ms + 1500ms * kSlowdown);
    LineClient client(port);
    EXPECT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);
    ASSERT_TRUE(client.send("set led x05\r\n"));
    EXPECT_EQ(client.readLine(), "set led x05");

    auto signalled = Clock::now();
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(1000ms * kSlowdown), 0) << host->process().output();
    EXPECT_LT(Clock::now() - signalled, 1000ms * kSlowdown);
    EXPECT_EQ(host->process().output().find("No system tray within"),
              host->process().output().rfind("No system tray within"))
        << "said more than once";
}

#ifdef ZEL_TEST_HAVE_X11

const std::string kIconReport = "Tray icon shown: tooltip \"ZELCOR TCP/IP Server\", menu \"&Exit\"";

// The path of an executable found on PATH, or "".
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Xvfb on a free display number, optionally with trayer as the tray host.
class VirtualDesktop {
public:
    explicit VirtualDesktop(bool withTray) {
        xvfb_ = std::make_unique<ChildProcess>(findProgram("Xvfb"),
                                               std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp",
                                                                        "-screen", "0", "800x600x24"});
        std::optional<std::string> number = xvfb_->waitForLine("", 15s);
        if (!number || number->empty()) {
            failure_ = "Xvfb did not start: " + xvfb_->output();
            return;
        }
        display_ = ":" + *number;
        probe_ = std::make_unique<X11Probe>(display_);
        if (!probe_->connected()) {
            failure_ = "cannot open display " + display_;
            return;
        }
        if (!withTray) return;
        trayer_ = std::make_unique<ChildProcess>(
            findProgram("trayer"),
            std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                                     "--heighttype", "pixel", "--height", "24"},
            displayEnvironment(display_));
        if (!waitFor([this] { return probe_->trayHostPresent(); }, 15s)) failure_ = "trayer did not take the tray";
    }

    ~VirtualDesktop() {
        probe_.reset();  // Xlib ends the process when its server goes first
        for (ChildProcess* process : {trayer_.get(), xvfb_.get()}) {
            if (process != nullptr && process->signal(SIGTERM)) process->wait(5s);
        }
    }

    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }
    X11Probe& probe() { return *probe_; }

    // Polls a condition of the display until it holds; false after the limit.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Runs xdotool with the arguments; true when it succeeded.
    bool xdotool(const std::vector<std::string>& arguments) {
        ChildProcess tool(findProgram("xdotool"), arguments, displayEnvironment(display_));
        return tool.wait(10s) == 0;
    }

private:
    std::string display_;
    std::string failure_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> trayer_;
    std::unique_ptr<X11Probe> probe_;
};

std::optional<X11Probe::Window> firstWindow(X11Probe& probe,
                                            const std::function<bool(const X11Probe::Window&)>& matches) {
    for (const X11Probe::Window& window : probe.windowsOf("zelhost")) {
        if (matches(window)) return window;
    }
    return std::nullopt;
}

// The icon: a zelhost window that the tray host has taken into its own window.
bool isEmbeddedIcon(const X11Probe::Window& window) {
    return window.viewable && !window.topLevel && window.topLevelClass == "trayer" && window.width > 0;
}

class TrayFaceOnDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "trayer", "xdotool"}) {
            if (findProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed (packages xvfb, trayer, xdotool)";
        }
#ifndef ZEL_TEST_HOST_HAS_TRAY
        GTEST_SKIP() << "zelhost was built without its Qt face";
#endif
    }

    void startDesktop(bool withTray = true) {
        desktop = std::make_unique<VirtualDesktop>(withTray);
        ASSERT_EQ(desktop->failure(), "");
    }

    void startHost(const std::string& hidRoot) {
        std::vector<std::string> environment = displayEnvironment(desktop->display());
        environment.push_back("ZELCOR_HID_ROOT=" + hidRoot);
        environment.push_back("ZELHOST_TRAY_REPORT=1");
        host = std::make_unique<HostProcess>(std::vector<std::string>{"--port", "0"}, environment);
    }

    // Waits for the icon in the tray, noting whether the start-up picture (a
    // splash window of the artwork's size) was up before it.
    X11Probe::Window waitForIcon() {
        std::optional<X11Probe::Window> icon;
        bool found = VirtualDesktop::waitFor(
            [&] {
                for (const X11Probe::Window& window : desktop->probe().windowsOf("zelhost")) {
                    if (window.viewable && window.hasType("_NET_WM_WINDOW_TYPE_SPLASH") && window.width == 362 &&
                        window.height == 74) {
                        splashSeen = true;
                    }
                    if (isEmbeddedIcon(window)) icon = window;
                }
                return icon.has_value();
            },
            20s);
        EXPECT_TRUE(found) << "no icon in the tray: " << host->process().output();
        return icon.value_or(X11Probe::Window{});
    }

    std::string windowId(const X11Probe::Window& window) { return std::to_string(window.id); }

    // Right-clicks the icon and waits for its menu to be up.
    bool openMenu(const X11Probe::Window& icon) {
        if (!desktop->xdotool({"mousemove", "--window", windowId(icon), "5", "5", "click", "3"})) return false;
        if (!host->process().waitForLine("Tray menu opened", 10s)) return false;
        return VirtualDesktop::waitFor(
            [&] {
                return firstWindow(desktop->probe(), [](const X11Probe::Window& window) {
                           return window.viewable && window.topLevel && window.overrideRedirect &&
                                  !window.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP");
                       }).has_value();
            },
            10s);
    }

    // Chooses "&Exit" by its mnemonic. Input sent to a menu that has just
    // mapped may come before it holds the keyboard, so the key is offered
    // again (and the menu opened again) while the program still runs.
    std::optional<int> chooseExit(const X11Probe::Window& icon) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0 && !openMenu(icon)) continue;
            desktop->xdotool({"key", "e"});
            if (std::optional<int> status = host->process().wait(3s)) {
                RecordProperty("exit_attempts", attempt + 1);
                return status;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<VirtualDesktop> desktop;
    std::unique_ptr<HostProcess> host;
    bool splashSeen = false;
};

TEST_F(TrayFaceOnDesktop, ShowsPictureThenIconWithTooltipAndExitEndsTheProgram) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    startHost(model.root());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();

    X11Probe::Window icon = waitForIcon();
    ASSERT_NE(icon.id, 0u);
    EXPECT_TRUE(splashSeen) << "the start-up picture was not shown before the icon";
    EXPECT_TRUE(host->process().waitForLine(kIconReport)) << host->process().output();
    EXPECT_TRUE(VirtualDesktop::waitFor(
        [&] {
            return !firstWindow(desktop->probe(), [](const X11Probe::Window& window) {
                return window.viewable && window.hasType("_NET_WM_WINDOW_TYPE_SPLASH");
            });
        },
        10s))
        << "the picture stays up next to the icon";

    // Resting on the icon brings up its tooltip.
    ASSERT_TRUE(desktop->xdotool({"mousemove", "--window", windowId(icon), "5", "5"}));
    EXPECT_TRUE(VirtualDesktop::waitFor(
        [&] {
            return firstWindow(desktop->probe(), [](const X11Probe::Window& window) {
                       return window.viewable && window.hasType("_NET_WM_WINDOW_TYPE_TOOLTIP");
                   }).has_value();
        },
        10s))
        << "no tooltip over the icon";

    LineClient client(port);
    EXPECT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);

    ASSERT_TRUE(openMenu(icon)) << host->process().output();
    EXPECT_EQ(chooseExit(icon), 0) << host->process().output();
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(TrayFaceOnDesktop, WithoutAModuleTheIconShowsItServesAndExitEndsTheProgram) {
    TempDir emptyRoot;
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    startHost(emptyRoot.path());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    EXPECT_TRUE(host->process().waitForLine("No device found - ", 15s)) << host->process().output();

    X11Probe::Window icon = waitForIcon();
    ASSERT_NE(icon.id, 0u);
    EXPECT_TRUE(host->process().waitForLine(kIconReport)) << host->process().output();
    LineClient client(port);
    EXPECT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);
    ASSERT_TRUE(openMenu(icon)) << host->process().output();
    EXPECT_EQ(chooseExit(icon), 0) << host->process().output();
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(TrayFaceOnDesktop, SigtermEndsTheTrayFaceWithinASecond) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    ASSERT_NO_FATAL_FAILURE(startDesktop());
    startHost(model.root());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    ASSERT_NE(waitForIcon().id, 0u);

    auto began = Clock::now();
    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(1000ms * kSlowdown), 0) << host->process().output();
    EXPECT_LT(Clock::now() - began, 1000ms * kSlowdown);
    EXPECT_TRUE(portRefuses(port));
}

// A display without a tray host: no window at all, the plain service.
TEST_F(TrayFaceOnDesktop, WithoutATrayHostItServesWithoutAnyWindow) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    ASSERT_NO_FATAL_FAILURE(startDesktop(false));
    startHost(model.root());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    LineClient client(port);
    EXPECT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);
    EXPECT_FALSE(firstWindow(desktop->probe(), [](const X11Probe::Window& window) { return window.viewable; }));

    ASSERT_TRUE(host->process().signal(SIGTERM));
    EXPECT_EQ(host->process().wait(), 0) << host->process().output();
}

#else

TEST(TrayFaceOnDesktop, NeedsXlib) { GTEST_SKIP() << "the tests were built without Xlib (libx11-dev)"; }

#endif  // ZEL_TEST_HAVE_X11

}  // namespace
}  // namespace zel::test
