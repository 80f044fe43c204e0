/*
 * Tests ModuleHost, a simulated module that appears as a hidraw node with sysfs entries below a
 * temporary directory. Reports travel from a HidPort to the host, which updates its state, records
 * them and sends answers that a RecordingListener collects. The same host is also driven directly,
 * by text commands through execute, or over its control socket with ControlClient. Since the
 * module works at its own pace, tests wait for a report count, a listener count or a presence
 * before they look at results. Unplugging or switching mode ends open ports, so a new or reopened
 * port is needed afterwards.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <thread>

#include "report/ReportIds.h"
#include "hid/HidDeviceOpen.h"
#include "hid/HidPort.h"
#include "hid/RecordingListener.h"
#include "support/Conditions.h"
#include "support/TempDir.h"
#include "zelsim/ControlClient.h"
#include "zelsim/ModuleHost.h"

namespace zel::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Reports arrive at the full length of the interface, so expected values are filled with zeros up
// to it.
Bytes padded(Bytes bytes, std::size_t length) {
    bytes.resize(length, 0);
    return bytes;
}

// Copies the bytes out so that they can be compared, and printed on failure, as a plain vector.
Bytes bytesOf(const ReportBuffer& report) { return Bytes(report.bytes().begin(), report.bytes().end()); }

// Builds the device description by hand from the host's path instead of searching for the device.
// The length must suit the mode: 24 is used for the keyboard interface and 37 for the flasher.
// Tests use the returned port without opening it first.
std::unique_ptr<HidPort> openPort(const ModuleHost& host, std::uint16_t length = 24) {
    auto info = std::make_unique<HidDeviceInfo>();
    info->devicePath = host.devicePath();
    info->capabilities.inputReportLength = length;
    info->capabilities.outputReportLength = length;
    return std::make_unique<HidPort>(std::move(info));
}

// Polls because the port learns of a vanished device in the background. The limit of five seconds
// turns a hang into a failed expectation.
bool waitUntilFinished(const HidPort& port) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!port.finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Asks once more after the loop, so a port that finishes right at the deadline still counts.
    return port.finished();
}

class ModuleHostTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // working host.
    void SetUp() override { ASSERT_TRUE(host.ok()) << host.error(); }

    // Must stay above `host`: members are built in order and destroyed in reverse, so the
    // directory exists before the host uses it and outlives it.
    test::TempDir dir;
    ModuleHost host{dir.path(), Mode::Keyboard};
};

TEST_F(ModuleHostTest, ReportsWrittenThroughAPortChangeTheStateAndAreRecorded) {
    auto port = openPort(host);
    // Row 1, column 5, two characters: the row then reads five blanks, "Hi" and 13 blanks, 20
    // cells in all.
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_LCD_TEXT, 1, 5, 2, 'H', 'i'})));
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_LED, 0x21})));
    // A successful write does not mean that the module has handled the report yet, so state and
    // history are read after both have been counted.
    ASSERT_TRUE(host.waitForReports(2, 5s));
    ModuleState state = host.state();
    EXPECT_EQ(std::string(state.rows[1].begin(), state.rows[1].end()), "     Hi             ");
    EXPECT_EQ(state.leds, 0x21);
    // Asking for five entries returns the two that exist, oldest first.
    auto history = host.history(5);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], padded({OUT_REPORT_LCD_TEXT, 1, 5, 2, 'H', 'i'}, 24));
    std::string zeros;
    for (int i = 0; i < 22; ++i) zeros += " 00";
    // With a limit of 1 the newest report is left. It is shown at its full 24 bytes: the two that
    // were written and 22 zeros.
    EXPECT_EQ(host.execute("history 1"), "ok [\"81 21" + zeros + "\"]");
}

TEST_F(ModuleHostTest, EveryInputReportReachesEveryOpenConnection) {
    auto first = openPort(host);
    auto second = openPort(host);
    test::RecordingListener one(first.get());
    test::RecordingListener two(second.get());
    // Sent right after the opens returned: the module takes their connections first.
    ASSERT_TRUE(host.sendKey(0x05, 0x06));
    // Just the first port writes, yet the relay answer must arrive at both, after the key report.
    ASSERT_TRUE(first->write(ReportBuffer(Bytes{OUT_REPORT_RELAY_ONOFF, 0x70, 0x11})));
    for (auto* listener : {&one, &two}) {
        ASSERT_TRUE(listener->waitFor(2));
        auto reports = listener->reports();
        EXPECT_EQ(bytesOf(reports[0]), padded({IN_REPORT_KEY, 0x05, 0x06}, 24));
        EXPECT_EQ(bytesOf(reports[1]), padded({OUT_REPORT_RELAY_ONOFF, 0x70, 0x11}, 24));
    }
}

TEST_F(ModuleHostTest, MutedTheModuleStillActsButDoesNotAnswer) {
    auto port = openPort(host);
    test::RecordingListener listener(port.get());
    host.setMuted(true);
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_RELAY_ONOFF, 0x34, 0x12})));
    ASSERT_TRUE(host.waitForReports(1, 5s));
    // The key report serves as a marker. Reports arrive in order, so if it is the first one
    // received, the relay command was not answered before it.
    ASSERT_TRUE(host.sendKey(1, 2));  // an answer, had there been one, would come first
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(listener.reports()[0].id(), IN_REPORT_KEY);
    // The low byte comes first in the report: 0x34, 0x12 sets the relay state to 0x1234.
    EXPECT_EQ(host.state().relay, 0x1234);

    host.setMuted(false);
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_RELAY_ONOFF, 0, 0})));
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_EQ(listener.reports()[1].id(), OUT_REPORT_RELAY_ONOFF);
}

// The third constructor argument is the latency in microseconds, so 40000 is the 40 ms checked
// below. Two requests are sent back to back to show that answers keep the order of their requests.
TEST(ModuleHostLatencyTest, EachAnswerLeavesTheLatencyAfterItsRequest) {
    test::TempDir dir;
    ModuleHost host(dir.path(), Mode::Keyboard, 40000);
    ASSERT_TRUE(host.ok()) << host.error();
    auto port = openPort(host);
    test::RecordingListener listener(port.get());
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_RELAY_ONOFF, 1, 0})));
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_INT_EE_READ, 0, 0, 20})));
    ASSERT_TRUE(listener.waitFor(2));
    // Just a lower bound is checked, since a busy machine may deliver later.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 40ms);
    EXPECT_EQ(listener.reports()[0].id(), OUT_REPORT_RELAY_ONOFF);
    EXPECT_EQ(listener.reports()[1].id(), IN_REPORT_INT_EE_DATA);
}

TEST_F(ModuleHostTest, UnplugAfterAnswersTheEarlierReportsButNotTheLastOne) {
    auto port = openPort(host);
    test::RecordingListener listener(port.get());
    // The argument is a total of received reports, not a number still to come, so the current
    // count is added. The second write below reaches it and pulls the module out.
    ASSERT_TRUE(host.unplugAfter(host.reportsReceived() + 2));
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_INT_EE_READ, 0, 0, 20})));
    // Waiting for the first answer separates the two requests: it has been delivered before the
    // report that triggers the unplugging is sent.
    ASSERT_TRUE(listener.waitFor(1));
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_INT_EE_READ, 0, 20, 20})));
    EXPECT_TRUE(waitUntilFinished(*port));
    EXPECT_TRUE(test::waitUntil([&] { return !host.present(); }));  // it closes the connections first
    ASSERT_EQ(listener.reports().size(), 1u);
    EXPECT_EQ(listener.reports()[0].id(), IN_REPORT_INT_EE_DATA);
    EXPECT_EQ(host.execute("unplug-after 1"), "error already unplugged");
    // The argument is checked before the presence, so a malformed count gets the usage text even
    // while unplugged.
    EXPECT_EQ(host.execute("unplug-after x"), "error usage: unplug-after N");
}

TEST_F(ModuleHostTest, UnplugEndsEveryConnectionAndRemovesTheInterface) {
    auto port = openPort(host);
    const std::string classEntry = dir.file("sys/class/hidraw/hidraw0");
    ASSERT_TRUE(fs::exists(classEntry + "/device/report_descriptor"));

    ASSERT_TRUE(host.unplug());
    EXPECT_TRUE(waitUntilFinished(*port));
    EXPECT_FALSE(port->write(ReportBuffer(Bytes{OUT_REPORT_LED, 1})));
    // symlink_status looks at the entry itself. A plain exists follows the link and would also say
    // no for a dangling link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(classEntry)));
    EXPECT_FALSE(fs::exists(host.devicePath()));
    EXPECT_FALSE(host.sendKey(1, 2));
    EXPECT_EQ(host.execute("unplug"), "error already unplugged");

    ASSERT_TRUE(host.plug());
    EXPECT_TRUE(fs::exists(classEntry + "/device/report_descriptor"));
    // A finished port does not recover by itself when the module returns. It has to be closed and
    // opened again, and the listener is attached after that.
    port->close();
    port->open();
    test::RecordingListener listener(port.get());
    ASSERT_TRUE(host.sendKey(7, 8));
    ASSERT_TRUE(listener.waitFor(1));
}

// Reads the whole file; one that cannot be opened gives an empty string, so a search in it fails
// the expectation.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A module plugged in again may get another node number or sit on another port,
// and its node may refuse opens until udev has applied the rule's permissions.
TEST_F(ModuleHostTest, APlugMayMoveTheNodeAndThePortAndComeUnreadable) {
    ControlClient control(host.controlPath());
    ASSERT_TRUE(control.connected());
    ASSERT_TRUE(host.unplug());
    EXPECT_EQ(control.request("chmod 660"), "error unplugged");
    // Another module's node is refused, and its entries stay as they are.
    ModuleHost other(dir.path(), Mode::Keyboard, 0, 1);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(control.request("plug node 1"), "error " + other.devicePath() + " is in use by another module");
    EXPECT_TRUE(fs::exists(dir.file("sys/class/hidraw/hidraw1/device/report_descriptor")));

    EXPECT_EQ(control.request("plug port 1-4.2 unreadable node 9"), "ok");
    EXPECT_EQ(host.devicePath(), dir.file("dev/hidraw9"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("sys/class/hidraw/hidraw0"))));
    const std::string hidDevice = dir.file("sys/class/hidraw/hidraw9/device");
    // The physical path keeps the part of the port name after the bus number: 1-4.2 ends up as
    // -4.2.
    EXPECT_NE(fileText(hidDevice + "/uevent").find("HID_PHYS=usb-0000:00:14.0-4.2/input0\n"), std::string::npos);
    // canonical resolves the links before it applies "..", so this climbs from the real HID device
    // directory past the interface to the USB device, whose name is the port.
    EXPECT_EQ(fs::canonical(hidDevice + "/../..").filename(), "1-4.2");
    // "unreadable" creates the node with no permission bits at all; the chmod below stands in for
    // udev.
    EXPECT_EQ(fs::status(host.devicePath()).permissions(), fs::perms::none);

    EXPECT_EQ(control.request("chmod 640"), "ok");
    EXPECT_EQ(fs::status(host.devicePath()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto port = openPort(host);
    test::RecordingListener listener(port.get());
    ASSERT_TRUE(host.sendKey(1, 2));
    ASSERT_TRUE(listener.waitFor(1));

    // Plugged in again without a place: the slot's own, as at start.
    ASSERT_TRUE(host.unplug());
    ASSERT_TRUE(host.plug());
    EXPECT_EQ(host.devicePath(), dir.file("dev/hidraw0"));
    EXPECT_FALSE(fs::exists(dir.file("dev/hidraw9")));
    EXPECT_EQ(fs::canonical(dir.file("sys/class/hidraw/hidraw0/device/../..")).filename(), "1-1");
}

// Whoever is told of a new node (inotify) finds its sysfs entries already
// there and the node ready to be opened, as with the kernel.
TEST_F(ModuleHostTest, ANodeAppearsOnlyWhenItsEntriesAreWrittenAndItCanBeOpened) {
    UniqueFd notices(::inotify_init1(IN_CLOEXEC));
    // A name can appear by creation or by being moved into place, so both events are watched. The
    // watch is set before the first cycle, so no plug is missed.
    ASSERT_GE(::inotify_add_watch(notices.get(), dir.file("dev").c_str(), IN_CREATE | IN_MOVED_TO), 0);
    constexpr int kCycles = 30;
    std::atomic<int> seen{0};
    std::atomic<int> incomplete{0};
    std::thread watcher([&] {
        // The kernel fills the buffer with inotify_event structures that are read in place, hence
        // the alignment.
        alignas(inotify_event) char buffer[4096];
        while (seen < kCycles) {
            ssize_t count = ::read(notices.get(), buffer, sizeof buffer);
            if (count <= 0) return;
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Events vary in size because the name follows the structure. The offset moves on
                // before the `continue` below, which would otherwise look at the same event
                // forever.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || std::string(event->name) != "hidraw0") continue;
                // Both checks are made at once on the notice, with no retry, because a real client
                // would act at that moment too.
                bool entries = fs::exists(dir.file("sys/class/hidraw/hidraw0/device/report_descriptor"));
                bool opens = openHidDevice(dir.file("dev/hidraw0")).fd.valid();
                if (!entries || !opens) ++incomplete;
                // Counted after the checks, since this releases the main thread to unplug again.
                // Counting earlier could remove the node in the middle of a check.
                ++seen;
            }
        }
    });
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(host.unplug());
        ASSERT_TRUE(host.plug());
        // Keeps the cycles in step with the watcher: cycle 0 goes on when one appearance has been
        // checked, cycle 29 when all 30 have.
        ASSERT_TRUE(test::waitUntil([&] { return seen > cycle; }));
    }
    watcher.join();
    EXPECT_EQ(incomplete, 0);
}

TEST_F(ModuleHostTest, AnExitReportReappearsInTheOtherModeAfterTheSwitchTime) {
    // Written before the switch so that the last expectation can show the memory contents
    // unchanged in the other mode.
    host.poke(Memory::ExternalEeprom, 0, Bytes{0x5A});
    auto port = openPort(host);
    test::RecordingListener listener(port.get());
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{HID_REPORT_EXIT_KEYBOARD, 20, 0})));
    // The exit report is answered on the old interface before that interface disappears.
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(bytesOf(listener.reports()[0]), padded({HID_REPORT_EXIT_KEYBOARD, 0}, 24));
    EXPECT_TRUE(waitUntilFinished(*port));  // the old interface is gone
    ASSERT_TRUE(host.waitForPresence(Mode::Flasher, 5s));

    std::ifstream uevent(dir.file("sys/class/hidraw/hidraw0/device/uevent"));
    std::string text((std::istreambuf_iterator<char>(uevent)), std::istreambuf_iterator<char>());
    // HID_ID holds bus, vendor and product; the product number is how the flasher interface is
    // recognised.
    EXPECT_NE(text.find("HID_ID=0003:000004D8:00000001\n"), std::string::npos) << text;

    // The old port ended with its interface, so the flasher needs a new one with its own report
    // length.
    auto flasher = openPort(host, 37);
    test::RecordingListener flasherListener(flasher.get());
    ASSERT_TRUE(flasher->write(ReportBuffer(Bytes{HID_REPORT_GET_VERSION})));
    ASSERT_TRUE(flasherListener.waitFor(1));
    EXPECT_EQ(flasherListener.reports()[0].id(), HID_REPORT_GET_VERSION);
    EXPECT_EQ(flasherListener.reports()[0].length(), 37u);
    EXPECT_EQ(host.peek(Memory::ExternalEeprom, 0, 1), Bytes{0x5A});  // memories survive
}

TEST_F(ModuleHostTest, TheControlSocketAnswersEachCommandWithOneLine) {
    auto port = openPort(host);
    test::RecordingListener listener(port.get());
    ControlClient control(host.controlPath());
    ASSERT_TRUE(control.connected());

    std::string blankRow = "\"" + std::string(20, ' ') + "\"";
    std::string zeros = "[0,0,0,0,0,0,0,0]";
    std::string fonts = zeros;
    // The state lists eight fonts of eight bytes; the first is already in the string, so seven
    // more are added.
    for (int i = 1; i < 8; ++i) fonts += "," + zeros;
    struct Case {
        std::string command;
        std::string reply;
    };
    // The commands run in order on one host, so later rows depend on earlier ones. Addresses are
    // hex: three bytes at fe would run past ff and are refused, while 01 02 03 at 10 show up when
    // reading from F, after an untouched FF. Lengths are decimal. "received" is still 0 near the
    // end because key, ir and send go from the module to the port.
    for (const Case& c : {
             Case{"state", "ok {\"mode\":\"keyboard\",\"rows\":[" + blankRow + "," + blankRow +
                               "],\"leds\":0,\"lcd_control\":0,\"backlight\":0,\"contrast\":0,\"relay\":0,\"fonts\":[" +
                               fonts + "]}"},
             Case{"poke inte fe 0102 3", "error outside the memory"},
             Case{"poke inte 10 0102 3", "ok"},
             Case{"peek inte F 4", "ok \"FF 01 02 03\""},
             Case{"peek exte 1FFF 2", "error outside the memory"},
             Case{"peek flash 0 4097", "error usage: peek MEM ADDR LEN (LEN up to 4096)"},
             Case{"poke rom 0 01", "error usage: poke flash|inte|exte ADDR HEXBYTES"},
             Case{"poke inte 0 123", "error usage: poke MEM ADDR HEXBYTES"},
             Case{"key 5 6", "ok"},
             Case{"key 5", "error usage: key K1 K2"},
             Case{"ir 0a 0b 0c", "ok"},
             Case{"send 03 07", "ok"},
             Case{"mute maybe", "error unknown command: mute maybe"},
             Case{"mute on", "ok"},
             Case{"plug", "error already plugged"},
             Case{"plug node 3 port 1-4.1 unreadable", "error already plugged"},
             Case{"plug node 256", "error usage: plug [node N] [port BUS-PORT] [unreadable]"},
             Case{"plug port 1-4.", "error usage: plug [node N] [port BUS-PORT] [unreadable]"},
             Case{"plug port ../1-4", "error usage: plug [node N] [port BUS-PORT] [unreadable]"},
             Case{"plug node 3 node 4", "error usage: plug [node N] [port BUS-PORT] [unreadable]"},
             Case{"chmod 660", "ok"},
             Case{"chmod 1777", "error usage: chmod OCTAL (up to 777)"},
             Case{"chmod 8", "error usage: chmod OCTAL (up to 777)"},
             Case{"switch usb", "error usage: switch keyboard|flasher"},
             Case{"received", "ok 0"},
             Case{"wait 0 10", "ok 0"},
             Case{"wait-present flasher 10", "error timeout"},
             Case{"frobnicate", "error unknown command: frobnicate"},
         }) {
        EXPECT_EQ(control.request(c.command), c.reply) << c.command;
    }
    // The three accepted sending commands came before "mute on" or do not depend on it, and they
    // arrive in the order given. The ir report carries its byte count, 3, ahead of the data.
    ASSERT_TRUE(listener.waitFor(3));
    auto reports = listener.reports();
    EXPECT_EQ(bytesOf(reports[0]), padded({IN_REPORT_KEY, 5, 6}, 24));
    EXPECT_EQ(bytesOf(reports[1]), padded({IN_REPORT_IR, 3, 0x0A, 0x0B, 0x0C}, 24));
    EXPECT_EQ(bytesOf(reports[2]), padded({0x03, 0x07}, 24));  // a raw report, as given

    // A held reply: "wait" answers once the count is reached.
    ControlClient waiting(host.controlPath());
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_LCD_TEXT, 0, 0, 3, '"', '\\', 0xE9})));
    EXPECT_EQ(waiting.request("wait 1 5000"), "ok 1");
    // 22 characters cover the opening of the reply and the six written bytes; the zero padding
    // after them is left out.
    EXPECT_EQ(control.request("history 1").value_or("").substr(0, 22), "ok [\"98 00 00 03 22 5C");
    std::string state = control.request("state").value_or("");
    EXPECT_NE(state.find("\"rows\":[\"\\\"\\\\\\u00e9" + std::string(17, ' ') + "\""), std::string::npos) << state;

    EXPECT_EQ(control.request("switch flasher"), "ok");
    EXPECT_TRUE(waitUntilFinished(*port));
    // The command is understood, but keys exist in keyboard mode alone, so the error differs from
    // the one for a missing module.
    EXPECT_EQ(control.request("key 1 2"), "error not in keyboard mode");
    EXPECT_EQ(control.request("wait-present flasher 10"), "ok");
}

TEST_F(ModuleHostTest, AnInProcessWaitHoldsOnlyItsCaller) {
    auto port = openPort(host);
    test::RecordingListener listener(port.get());
    // launch::async gives the wait its own thread. A deferred call would not start until get(),
    // and nothing would be waiting while the module answers. The result is "ok 1" whether the
    // report comes before or after the wait begins.
    auto waiting = std::async(std::launch::async, [this] { return host.execute("wait 1 5000"); });
    ASSERT_TRUE(port->write(ReportBuffer(Bytes{OUT_REPORT_RELAY_ONOFF, 1, 0})));
    ASSERT_TRUE(listener.waitFor(1));  // the module answers while a caller waits
    EXPECT_EQ(waiting.get(), "ok 1");
    // One report has been received, so a wait for two runs out after its 10 ms.
    EXPECT_EQ(host.execute("wait 2 10"), "error timeout");
    EXPECT_EQ(host.execute("wait-present keyboard 10"), "ok");
    EXPECT_EQ(host.execute("wait-present flasher 10"), "error timeout");
    EXPECT_EQ(host.execute("wait x 10"), "error usage: wait N MS, wait-present keyboard|flasher MS");
}

TEST(ModuleHostLifeTest, DestructionRemovesEverythingItCreated) {
    test::TempDir dir;
    // This folder is left for the host to create, so its absence at the end shows that the host
    // removes the root as well as its contents.
    const std::string root = dir.file("module");
    {
        ModuleHost host(root, Mode::Flasher);
        ASSERT_TRUE(host.ok()) << host.error();
        EXPECT_TRUE(fs::exists(root + "/control"));
        EXPECT_TRUE(fs::exists(root + "/dev/hidraw0"));
        // Uses the same root and the same default slot as the first host, so it must fail with an
        // error while the first one goes on living.
        ModuleHost second(root, Mode::Keyboard);  // one root holds one module
        EXPECT_FALSE(second.ok());
        EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
    }
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace zel::sim
