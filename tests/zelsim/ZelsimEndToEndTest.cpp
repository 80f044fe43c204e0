/*
 * Runs the real zelsim program as a child process and drives it with the production HID code,
 * which is pointed at the simulated device tree through ZELCOR_HID_ROOT. Reports travel through
 * the opened port and come back to a listener, while a second channel, the control socket under
 * the root, injects key presses and reads the module's state. The last checks cover the way out:
 * exit statuses, and which files the program removes from its root.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "report/ReportIds.h"
#include "hid/HidDeviceFinder.h"
#include "hid/RecordingListener.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "zelsim/ControlClient.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Accepts either product name, so the same call finds the module before and after a mode switch.
// The search follows ZELCOR_HID_ROOT, which must be set by then.
std::unique_ptr<HidDeviceInfo> selectModule() {
    return HidDeviceFinder().select(kModuleManufacturer, kKeyboardProduct, kFlasherProduct, kModuleVendorId);
}

class ZelsimProcess : public ::testing::Test {
protected:
    // The ready line comes first: only then is the tree complete enough to be searched. The
    // variable is set in the test's own process, since the child got its root as an argument.
    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.error();
        auto ready = sim.waitForLine("zelsim ready: ");
        ASSERT_EQ(ready, "zelsim ready: ZELCOR_HID_ROOT=" + root) << sim.output();
        ::setenv("ZELCOR_HID_ROOT", root.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ZELCOR_HID_ROOT"); }

    // Each initializer uses the member before it, so this order must stay: directory, then root
    // path, then the process started on it.
    test::TempDir dir;
    std::string root = dir.file("root");
    test::ChildProcess sim{test::programPath("zelsim"), {"--root", root}};
};

TEST_F(ZelsimProcess, IsFoundOpenedDrivenAndSwitchedThroughTheProductionCode) {
    auto info = selectModule();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->productId, kKeyboardProductId);
    EXPECT_EQ(info->capabilities.inputReportLength, 24);
    EXPECT_EQ(info->devicePath, root + "/dev/hidraw0");
    HidDeviceFinder finder;
    // The device info is moved into open(), so everything checked on it has to come before this
    // line.
    auto port = finder.open(std::move(info));
    auto listenerOwner = std::make_unique<test::RecordingListener>(port.get());
    test::RecordingListener& listener = *listenerOwner;
    sim::ControlClient control(root + "/control");
    ASSERT_TRUE(control.connected());

    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_LCD_TEXT, 0, 0, 5, 'H', 'e', 'l', 'l', 'o'})));
    // Waits until the module has taken the report; without it the state could be read before the
    // text is on the display.
    EXPECT_EQ(control.request("wait 1 5000"), "ok 1");
    std::string state = control.request("state").value_or("");
    EXPECT_NE(state.find("\"rows\":[\"Hello               \""), std::string::npos) << state;

    EXPECT_EQ(control.request("key 1F 20"), "ok");
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(listener.reports()[0].id(), IN_REPORT_KEY);
    EXPECT_EQ(listener.reports()[0].at(1), 0x1F);
    EXPECT_EQ(listener.reports()[0].at(2), 0x20);
    EXPECT_EQ(listener.reports()[0].length(), 24u);

    // Switch to flasher mode with a 50 ms switch time: a new interface appears.
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{HID_REPORT_EXIT_KEYBOARD, 50, 0})));
    // The listener counts from its start: the key report was the first, the answer to the switch
    // request is the second.
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_EQ(listener.reports()[1].id(), HID_REPORT_EXIT_KEYBOARD);
    EXPECT_EQ(listener.reports()[1].at(1), 0);
    // Until the flasher is present, a new search could find no module or still the keyboard.
    EXPECT_EQ(control.request("wait-present flasher 5000"), "ok");
    listenerOwner.reset();  // the listener goes before its port
    port.reset();

    auto flasher = selectModule();
    ASSERT_TRUE(flasher);
    EXPECT_EQ(flasher->productId, kFlasherProductId);
    EXPECT_EQ(flasher->product, kFlasherProduct);
    EXPECT_EQ(flasher->capabilities.inputReportLength, 37);
    EXPECT_EQ(flasher->capabilities.outputReportLength, 37);

    EXPECT_TRUE(sim.signal(SIGTERM));
    EXPECT_EQ(sim.wait(), 0);
    // The program created this root itself and so removes it whole; the temporary directory around
    // it stays.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(ZelsimProcess, AnInterruptRemovesWhatItCreatedButNotWhatWasThere) {
    // A root that existed before keeps what it held.
    test::TempDir existing;
    fs::create_directories(existing.file("dev"));
    { std::ofstream(existing.file("dev/keep")) << "x"; }
    test::ChildProcess second(test::programPath("zelsim"), {"--root", existing.path(), "--mode", "flasher"});
    ASSERT_TRUE(second.waitForLine("zelsim ready: ZELCOR_HID_ROOT=" + existing.path()));
    // Proves that the entries were really created, so that their absence at the end means removal.
    ASSERT_TRUE(fs::exists(existing.file("sys/class/hidraw/hidraw0")));

    EXPECT_TRUE(sim.signal(SIGINT));
    EXPECT_TRUE(second.signal(SIGINT));
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(existing.file("dev/keep")));
    // "sys" came from the program and goes entirely. "dev" was there before, so it stays with its
    // "keep" file and loses only hidraw0.
    EXPECT_FALSE(fs::exists(existing.file("sys")));
    EXPECT_FALSE(fs::exists(existing.file("control")));
    EXPECT_FALSE(fs::exists(existing.file("dev/hidraw0")));
}

TEST(ZelsimOptionsTest, HelpAndBadOptions) {
    test::ChildProcess help(test::programPath("zelsim"), {"--help"});
    EXPECT_TRUE(help.waitForLine("usage: zelsim --root DIR [--mode keyboard|flasher] [--latency-us N]"));
    EXPECT_EQ(help.wait(), 0);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--root"}, {"--root", "/tmp/x", "--mode", "boot"},
          {"--root", "/tmp/x", "--latency-us", "soon"}, {"--frobnicate", "1"}}) {
        test::ChildProcess bad(test::programPath("zelsim"), arguments);
        // Usage errors end with status 2, help with 0. Waiting first ensures that the process has
        // finished before its output is found empty.
        EXPECT_EQ(bad.wait(), 2);
        EXPECT_EQ(bad.output(), "");
    }
}

}  // namespace
}  // namespace zel
