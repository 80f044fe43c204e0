#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zel {
namespace {

// `zelburn` without a command is the flasher window: the Qt-free program hands
// the same process over to the window program, which opens the window (here it
// saves a picture of it and ends).
TEST(ZelburnProgram, WithoutACommandOpensTheWindow) {
    test::TempDir dir;
    const std::string picture = dir.path() + "/window.png";
    test::ChildProcess burn(test::programPath("zelburn"), {"-port", "10001", "--screenshot", picture},
                            {"ZELCOR_HID_ROOT=" + dir.path(), "QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORMTHEME",
                             "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(burn.started()) << burn.error();
    EXPECT_EQ(burn.wait(std::chrono::seconds(30)), 0) << burn.output();

    std::ifstream file(picture, std::ios::binary);
    ASSERT_TRUE(file) << "no picture of the window";
    std::string head(8, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace zel
