// zelpanel started as a process with --host and --port: it connects without
// waiting for anyone to answer its connect dialog.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "net/ListeningSocket.h"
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
    auto accepted = listener.accept(std::chrono::seconds(15) * test::kSlowdown);
    EXPECT_TRUE(accepted) << "no connection from zelpanel; its output: " << panel.output();

    panel.signal(SIGKILL);
    EXPECT_TRUE(panel.wait());
}

}  // namespace
}  // namespace zel
