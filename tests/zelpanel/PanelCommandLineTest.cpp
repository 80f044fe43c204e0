// zelpanel started as a process with --host and --port: it connects without
// waiting for anyone to answer its connect dialog.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>

#include "net/ListeningSocket.h"
#include "net/SocketConnection.h"
#include "support/ChildProcess.h"
#include "support/Conditions.h"
#include "support/TempDir.h"

namespace zel {
namespace {

TEST(PanelCommandLine, HostAndPortConnectAtOnceWithoutTheDialog) {
    ListeningSocket listener(0, "127.0.0.1");
    ASSERT_TRUE(listener.isListening());
    // Its own configuration folder: the panel remembers the server that connected.
    test::TempDir settings;
    test::ChildProcess panel(test::programPath("zelpanel"),
                             {"--host", "127.0.0.1", "--port", std::to_string(listener.boundPort())},
                             {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + settings.path()});
    ASSERT_TRUE(panel.started()) << panel.error();

    // A modal connect dialog would wait for a click that never comes.
    pollfd waiting{listener.handle(), POLLIN, 0};
    const auto limit = std::chrono::milliseconds(std::chrono::seconds(15) * test::kSlowdown);
    EXPECT_EQ(::poll(&waiting, 1, static_cast<int>(limit.count())), 1)
        << "no connection from zelpanel; its output: " << panel.output();

    panel.signal(SIGKILL);
    EXPECT_TRUE(panel.wait());
}

// A display number with no local socket and nothing on its TCP port.
std::string unreachableDisplay() {
    for (int number = 4911;; ++number) {
        struct stat info {};
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0) continue;
        if (SocketConnection::connectTo("127.0.0.1", 6000 + number)->status() == 0) continue;
        return ":" + std::to_string(number);
    }
}

// Qt on its own aborts the program when it finds no display.
TEST(PanelCommandLine, WithoutADisplayItSaysSoInOneLineAndEndsWithStatusOne) {
    const std::string unset = "zelpanel: no display to show the panel on (DISPLAY and WAYLAND_DISPLAY are not set)";
    const std::string display = unreachableDisplay();
    const struct {
        std::vector<std::string> environment;
        std::string line;
        bool alone;  // the only output: Qt, not started, adds nothing
    } cases[] = {
        {{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, unset, true},
        {{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"}, unset, true},
        {{"DISPLAY=" + display, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"},
         "zelpanel: the display " + display + " cannot be reached", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.front() + " " + c.environment.back());
        // The shell joins the panel's standard error to its output.
        test::ChildProcess panel("/bin/sh", {"-c", "exec \"$0\" 2>&1", test::programPath("zelpanel")},
                                 c.environment);
        EXPECT_EQ(panel.wait(std::chrono::seconds(15) * test::kSlowdown), 1) << panel.output();
        EXPECT_TRUE(panel.waitForLine(c.line)) << panel.output();
        if (c.alone) {
            EXPECT_EQ(panel.output(), c.line + "\n");
        }
    }
}

}  // namespace
}  // namespace zel
