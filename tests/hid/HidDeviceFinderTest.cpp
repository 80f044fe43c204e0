/*
 * Checks the search for the module's hidraw node against a made-up device tree. Each test writes
 * sysfs entries below a temporary root, usually with listening sockets as device nodes, runs a
 * finder there and compares the device found and the exact text printed. The finder learns the
 * root from ZELCOR_HID_ROOT or from its constructor. The environment, standard output and the
 * debug log belong to the whole process, so these tests cannot run side by side in one process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>
#include <tuple>

#include "FileAccessOverride.h"
#include "SeqpacketPeer.h"
#include "hid/HidDeviceFinder.h"
#include "hid/SysfsLayout.h"
#include "report/ReportIds.h"
#include "runtime/DebugLog.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"
#include "zelsim/ModuleIdentity.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using sim::Mode;

// The expected texts end with the newline that select prints; the messages returned by choose come
// without it.
const std::string kNoDevice = "No device found - set the -manuf, -product, -vendor, -pid propperly:\n";
const std::string kTooMany = "Too many devices - set the -manuf, -product, -vendor, -pid propperly:\n";

// A keyboard of another maker: the boot keyboard descriptor.
SysfsHidInterface foreignKeyboard(const std::string& hidraw, const std::string& usbPort) {
    SysfsHidInterface keyboard;
    keyboard.hidrawName = hidraw;
    keyboard.usbPort = usbPort;
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    keyboard.manufacturer = "Logitech";
    keyboard.product = "USB Keyboard";
    keyboard.hidName = "Logitech USB Keyboard";
    keyboard.reportDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0};
    return keyboard;
}

SysfsHidInterface module(Mode mode, const std::string& hidraw, const std::string& usbPort) {
    // The simulator supplies the ids, strings and descriptor that fit the mode. Only the node name
    // and port are set here, so that several modules can share one tree.
    SysfsHidInterface interface = sim::moduleInterface(mode, 1);
    interface.hidrawName = hidraw;
    interface.usbPort = usbPort;
    return interface;
}

// A directory tree standing in for "/", with a node (a listening seqpacket
// socket) for each interface, and ZELCOR_HID_ROOT pointing at it.
class HidTree : public ::testing::Test {
protected:
    // Finders built without a root take it from here; the final 1 replaces a value already set.
    void SetUp() override { ::setenv("ZELCOR_HID_ROOT", dir.path().c_str(), 1); }
    void TearDown() override {
        ::unsetenv("ZELCOR_HID_ROOT");
        // This runs after a failed or skipped test too, so a channel or level set by one test does
        // not carry over to the next.
        DebugLog::resetChannel();
        DebugLog::setLevel(0);
    }

    // Returns the node's path even when withNode is false. The sysfs entry then stands without a
    // node, for tests that want it missing or make one of their own.
    std::string add(const SysfsHidInterface& interface, bool withNode = true) {
        std::string error;
        EXPECT_TRUE(writeSysfsHidInterface(dir.path(), interface, &error)) << error;
        fs::create_directories(dir.file("dev"));
        std::string node = dir.file("dev/" + interface.hidrawName);
        if (withNode) {
            // A list leaves earlier peers where they are when it grows, so front() and back() are
            // the first and latest node made.
            nodes.emplace_back(node);
            EXPECT_TRUE(nodes.back().listening());
        }
        return node;
    }

    // Replaces, not extends, the text in output. The defaults match a module in keyboard mode.
    // GoogleTest allows one capture of standard output at a time, so a caller must not hold its
    // own around this call.
    std::unique_ptr<HidDeviceInfo> select(std::string* output = nullptr, const std::string& manufacturer = "ORVANT INC",
                                          const std::string& product = "ZEL-COR-20x2") {
        testing::internal::CaptureStdout();
        auto found = HidDeviceFinder().select(manufacturer, product, "ZEL-COR-20x2 Flasher", 0x04D8);
        std::string printed = testing::internal::GetCapturedStdout();
        if (output != nullptr) *output = printed;
        return found;
    }

    int count(const HidSearchCriteria& criteria) {
        LockedList<HidDeviceInfo> list;
        HidDeviceFinder().collect(criteria, list);
        // The number is taken before the walk, which deletes the devices: the list holds plain
        // pointers and this function is their owner.
        int found = list.count();
        list.rewind();
        while (HidDeviceInfo* info = list.next()) delete info;
        return found;
    }

    // Declared before the nodes and so destroyed after them: the sockets close before their
    // directory is removed.
    test::TempDir dir;
    std::list<test::SeqpacketPeer> nodes;
};

TEST_F(HidTree, SelectsTheOneModuleAmongOtherDevices) {
    add(foreignKeyboard("hidraw0", "1-1"));
    // As text this name sorts between the two keyboards, as a number after them, so finding it
    // cannot depend on the module being the first entry.
    std::string node = add(module(Mode::Keyboard, "hidraw10", "1-2"));
    add(foreignKeyboard("hidraw2", "1-3"));
    std::string output;
    auto found = select(&output);
    ASSERT_TRUE(found);
    EXPECT_EQ(output, "");
    EXPECT_EQ(found->manufacturer, "ORVANT INC");
    EXPECT_EQ(found->product, "ZEL-COR-20x2");
    EXPECT_EQ(found->vendorId, 0x04D8);
    EXPECT_EQ(found->productId, 2);
    EXPECT_EQ(found->devicePath, node);
    EXPECT_EQ(found->capabilities.inputReportLength, 24);
    EXPECT_EQ(found->capabilities.outputReportLength, 24);
    EXPECT_EQ(found->usbPath, "1-2");
    EXPECT_EQ(found->serialNumber, "");

    // The root is read at every search.
    test::TempDir empty;
    fs::create_directories(empty.file("sys/class/hidraw"));
    ::setenv("ZELCOR_HID_ROOT", empty.path().c_str(), 1);
    EXPECT_FALSE(select(&output));
    EXPECT_EQ(output, kNoDevice);

    // A finder given its own root searches there, whatever the environment says.
    testing::internal::CaptureStdout();
    // The environment still names the empty tree here, so a hit can only come from the root given
    // to the constructor.
    auto fromOwnRoot = HidDeviceFinder(dir.path()).select("ORVANT INC", "ZEL-COR-20x2", "ZEL-COR-20x2 Flasher", 0x04D8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(fromOwnRoot);
    EXPECT_EQ(fromOwnRoot->devicePath, node);
}

// A keyboard, a mouse or a UPS is never opened by a search, however often it
// runs: who a node is comes from sysfs, and only the module's node is opened.
TEST_F(HidTree, ForeignNodesAreNeverOpenedWhileTheModuleIsFoundAndServed) {
    // This variable hides the module() helper for the rest of the test.
    sim::ModuleHost module(dir.path(), Mode::Keyboard);  // hidraw0 on port 1-1
    ASSERT_TRUE(module.ok()) << module.error();
    // A foreign node as the kernel makes it: a character device (that of /dev/null,
    // so an open would succeed), watched for opens.
    add(foreignKeyboard("hidraw1", "1-2"), false);
    const std::string characterDecoy = dir.file("dev/hidraw1");
    // Making a device node needs privilege, and a file system mounted without device support lets
    // it be made but not opened. The trial open settles both, and its descriptor is closed at
    // once.
    bool characterNode = ::mknod(characterDecoy.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
                         UniqueFd(::open(characterDecoy.c_str(), O_RDWR | O_CLOEXEC)).valid();
    // Without the non-blocking flag the read at the end would wait for ever when no open was seen.
    UniqueFd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (characterNode) {
        // The watch starts after the trial open above, which therefore does not count as one by
        // the search.
        ASSERT_GE(::inotify_add_watch(opens.get(), characterDecoy.c_str(), IN_OPEN), 0);
    }
    // And one as the virtual module makes it: a socket, which would see a connection.
    add(foreignKeyboard("hidraw2", "1-3"));

    const HidSearchCriteria criteria{"ORVANT INC", "ZEL-COR-20x2", "ZEL-COR-20x2 Flasher", 0x04D8, {}};
    HidDeviceFinder finder;
    HidSelection selection = finder.choose(criteria);
    ASSERT_TRUE(selection.device);
    EXPECT_EQ(selection.device->devicePath, module.devicePath());
    auto port = finder.open(std::move(selection.device));
    ASSERT_TRUE(port->write(ReportBuffer(std::vector<std::uint8_t>{OUT_REPORT_LED, 0x21})));
    // The report is handled by the simulated module in its own time, so its state may be read only
    // after this wait.
    ASSERT_TRUE(module.waitForReports(1, std::chrono::seconds(5)));
    // These searches run while the port is open, and the LED value checked next must still be the
    // one written before them.
    for (int look = 0; look < 3; ++look) EXPECT_TRUE(finder.choose(criteria).device);
    EXPECT_EQ(module.state().leds, 0x21);

    // The last node is hidraw2, as hidraw1 was added without a socket. No waiting is needed:
    // connecting to a listening Unix socket queues the connection before anyone accepts it, so a
    // stray one would already be there.
    EXPECT_FALSE(nodes.back().accept(std::chrono::milliseconds(0))) << "the foreign socket node was connected to";
    if (!characterNode) GTEST_SKIP() << "no character device can be made here: only the socket node was checked";
    char events[256];
    // With no event queued the read fails; a positive size would mean that an open was recorded.
    EXPECT_LT(::read(opens.get(), events, sizeof events), 0) << "the foreign character node was opened";
}

// Each case starts from a matching keyboard-mode interface and, apart from the flasher case,
// changes a single property, so a count of 0 points at that property. The product id, product
// string and report length must belong together: product id 2 with 37-byte reports is refused
// although each occurs in some mode.
TEST_F(HidTree, TheFilterInsistsOnIdsStringsAndReportLengths) {
    struct Case {
        const char* what;
        std::function<void(SysfsHidInterface&)> change;
        int found;
    };
    const HidSearchCriteria criteria{"ORVANT INC", "ZEL-COR-20x2", "ZEL-COR-20x2 Flasher", 0x04D8, {}};
    const std::vector<Case> cases = {
        {"as it is", [](SysfsHidInterface&) {}, 1},
        {"flasher mode", [](SysfsHidInterface& i) { i = sim::moduleInterface(Mode::Flasher, 2); }, 1},
        {"manufacturer in other case", [](SysfsHidInterface& i) { i.manufacturer = "Orvant Inc"; }, 0},
        {"37-byte reports with product id 2",
         [](SysfsHidInterface& i) { i.reportDescriptor = sim::moduleReportDescriptor(Mode::Flasher); }, 0},
        {"flasher product string with product id 2", [](SysfsHidInterface& i) { i.product = "ZEL-COR-20x2 Flasher"; },
         0},
        {"product id 3", [](SysfsHidInterface& i) { i.productId = 3; }, 0},
        {"another vendor", [](SysfsHidInterface& i) { i.vendorId = 0x04D9; }, 0},
        {"not on USB", [](SysfsHidInterface& i) { i.bus = 0x0005; }, 0},
        {"unreadable descriptor", [](SysfsHidInterface& i) { i.reportDescriptor = {0x05}; }, 0},
    };
    for (const Case& c : cases) {
        // A fresh root for each case keeps the entry of the case before out of the count.
        test::TempDir root;
        ::setenv("ZELCOR_HID_ROOT", root.path().c_str(), 1);
        SysfsHidInterface interface = sim::moduleInterface(Mode::Keyboard, 1);
        c.change(interface);
        ASSERT_TRUE(writeSysfsHidInterface(root.path(), interface));
        fs::create_directories(root.file("dev"));
        // An entry whose node cannot be opened is skipped, so without this socket a 0 would say
        // nothing about the filter.
        test::SeqpacketPeer node(root.file("dev/hidraw0"));
        EXPECT_EQ(count(criteria), c.found) << c.what;
    }
}

TEST_F(HidTree, UsbStringsAreNarrowedToBytesAndMissingOnesMarked) {
    SysfsHidInterface interface = module(Mode::Keyboard, "hidraw0", "1-1");
    interface.manufacturer = "\xC3\x98RVANT INC";  // "Ø" in UTF-8: one UTF-16 unit, 0x00D8
    interface.product.reset();
    interface.serialNumber = "Z\xC3\x98-0042";
    add(interface);
    // The criteria are compared with the narrowed strings: the two bytes C3 98 become the one byte
    // D8, and a missing product is found by its marker text.
    auto found = select(nullptr, "\xD8RVANT INC", "- not present -");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->manufacturer, "\xD8RVANT INC");
    EXPECT_EQ(found->product, "- not present -");
    EXPECT_EQ(found->serialNumber, "Z\xD8-0042");
}

TEST_F(HidTree, TwoMatchingModulesAreListedAndNeitherIsSelected) {
    add(module(Mode::Keyboard, "hidraw0", "1-1"));
    add(foreignKeyboard("hidraw1", "1-2"));
    add(module(Mode::Flasher, "hidraw3", "1-4"));
    std::string output;
    EXPECT_FALSE(select(&output));
    // The foreign keyboard is not listed. Ids are printed in hex without prefix or padding, so
    // vendor 0x04D8 appears as 4d8.
    EXPECT_EQ(output, kTooMany +
                          "Manuf=ORVANT INC product=ZEL-COR-20x2 vendor=4d8 pid=2\n"
                          "Manuf=ORVANT INC product=ZEL-COR-20x2 Flasher vendor=4d8 pid=1\n"
                          "Pick one with --device PATH (a hidraw node or its name): " +
                          dir.file("dev/hidraw0") + " " + dir.file("dev/hidraw3") + "\n");
}

TEST_F(HidTree, DevicePicksOneOfSeveralByNodeLinkOrName) {
    add(module(Mode::Keyboard, "hidraw0", "1-1"));
    add(module(Mode::Flasher, "hidraw3", "1-4"));
    // The link target is relative, so it leads to the node beside it in the temporary tree and not
    // to one of the real system.
    fs::create_symlink("hidraw3", dir.file("dev/zelcor-1-4"));
    HidDeviceFinder finder(dir.path());
    // The /dev paths too are looked up below the finder's root. All three names lead to hidraw3,
    // the flasher, whose product id is 1.
    for (const char* device : {"hidraw3", "/dev/hidraw3", "/dev/zelcor-1-4"}) {
        SCOPED_TRACE(device);
        HidSelection selection = finder.choose({"ORVANT INC", "ZEL-COR-20x2", "ZEL-COR-20x2 Flasher", 0x04D8, device});
        ASSERT_TRUE(selection.device);
        EXPECT_EQ(selection.device->productId, 1);
    }
    HidSelection none = finder.choose({"ORVANT INC", "ZEL-COR-20x2", "ZEL-COR-20x2 Flasher", 0x04D8, "hidraw7"});
    EXPECT_FALSE(none.device);
    // A name that fits no node gives the same message as an empty tree, although two modules are
    // present.
    EXPECT_EQ(none.messages, std::vector<std::string>{kNoDevice.substr(0, kNoDevice.size() - 1)});
}

// A USB device chooses its own strings: they reach the terminal with their
// control bytes spelled out, never as escape sequences.
TEST_F(HidTree, ListedStringsShowControlBytesAsHexEscapes) {
    // The hex escape ends at the bracket, which is no hex digit, so this holds one ESC byte
    // followed by ordinary text.
    const std::string maker = "ORVANT\x1b[2J INC";
    for (auto [mode, node, port] :
         {std::tuple{Mode::Keyboard, "hidraw0", "1-1"}, std::tuple{Mode::Flasher, "hidraw1", "1-2"}}) {
        SysfsHidInterface interface = module(mode, node, port);
        interface.manufacturer = maker;
        *interface.product += "\a";
        add(interface);
    }
    testing::internal::CaptureStdout();
    // The criteria carry the raw control bytes and still match, so only the printed list is
    // escaped: ESC becomes the four characters \x1b and the bell \x07. Two modules are needed,
    // since a single match would print no list.
    EXPECT_FALSE(HidDeviceFinder().select(maker, "ZEL-COR-20x2\a", "ZEL-COR-20x2 Flasher\a", 0x04D8));
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, kTooMany +
                          "Manuf=ORVANT\\x1b[2J INC product=ZEL-COR-20x2\\x07 vendor=4d8 pid=2\n"
                          "Manuf=ORVANT\\x1b[2J INC product=ZEL-COR-20x2 Flasher\\x07 vendor=4d8 pid=1\n"
                          "Pick one with --device PATH (a hidraw node or its name): " +
                          dir.file("dev/hidraw0") + " " + dir.file("dev/hidraw1") + "\n");
}

TEST_F(HidTree, EnumerationFailuresEndTheSearchWithTheirMessage) {
    std::string output;
    EXPECT_FALSE(select(&output));  // no sys/class/hidraw at all: no HID device, and no failure
    EXPECT_EQ(output, kNoDevice);
    fs::create_directories(dir.file("sys/class"));
    std::ofstream(dir.file("sys/class/hidraw")).put('\n');  // there, but no folder
    EXPECT_FALSE(select(&output));
    // 20 is ENOTDIR on Linux, from a plain file standing where the folder belongs. The usual
    // message still follows the failure.
    EXPECT_EQ(output, "SetupDiGetClassDevs failed with error: 20\n" + kNoDevice);
    // The file has to go before add can create a folder of that name.
    fs::remove(dir.file("sys/class/hidraw"));

    // An entry whose ids cannot be read ends the walk: the module after it is not examined.
    SysfsHidInterface broken = foreignKeyboard("hidraw0", "1-1");
    add(broken);
    fs::remove(dir.file("sys/class/hidraw/hidraw0/device/uevent"));
    add(module(Mode::Keyboard, "hidraw1", "1-2"));
    EXPECT_FALSE(select(&output));
    // 2 is ENOENT, for the removed uevent file. The intact module on hidraw1 would have been
    // selected had the walk gone on.
    EXPECT_EQ(output, "Error in HidD_GetAttributes failed with error: 2\n" + kNoDevice);
}

TEST_F(HidTree, AMalformedHidIdIsAnInvalidEntry) {
    const std::string uevent = dir.file("sys/class/hidraw/hidraw0/device/uevent");
    add(module(Mode::Keyboard, "hidraw0", "1-1"));
    // Each value spoils one part of bus:vendor:product: the last field absent, then empty, a
    // vendor that is not hex, a wrong separator, a vendor of nine hex digits that overflows 32
    // bits, and an empty bus. All give 22, EINVAL.
    for (const char* hidId : {"0003:000004D8", "0003:000004D8:", "0003:zz:00000002", "0003;000004D8:00000002",
                              "0003:1000004D8:00000002", ":000004D8:00000002"}) {
        {
            // The inner block closes the stream, so the text is in the file before the search
            // reads it.
            std::ofstream out(uevent, std::ios::trunc);
            out << "DRIVER=hid-generic\nHID_ID=" << hidId << "\nHID_NAME=ZEL\n";
        }
        std::string output;
        EXPECT_FALSE(select(&output)) << hidId;
        EXPECT_EQ(output, "Error in HidD_GetAttributes failed with error: 22\n" + kNoDevice) << hidId;
    }
    {
        std::ofstream out(uevent, std::ios::trunc);
        // The same file with a well-formed id is accepted, which shows that the id alone caused
        // the failures above.
        out << "DRIVER=hid-generic\nHID_ID=0003:000004D8:00000002\nHID_NAME=ZEL\n";
    }
    EXPECT_TRUE(select());
}

TEST_F(HidTree, ANodeWithoutPermissionIsSkippedAndNamedWithTheUdevRule) {
    std::string forbidden = add(module(Mode::Keyboard, "hidraw0", "1-1"));
    std::string foreign = add(foreignKeyboard("hidraw1", "1-2"));
    add(module(Mode::Flasher, "hidraw2", "1-3"), false);  // the node is missing
    // Connecting to a Unix socket needs write permission on its node, so mode 0 makes the attempt
    // fail with EACCES, 13.
    ASSERT_EQ(::chmod(forbidden.c_str(), 0), 0);
    // The foreign node is closed off as well: if the search tried it, a second error 13 would show
    // up in the log.
    ASSERT_EQ(::chmod(foreign.c_str(), 0), 0);

    std::string log;
    DebugLog::setLevel(1);
    DebugLog::setChannel([&log](std::string_view text) { log += text; });
    std::string output;
    bool dropped = false;
    // The powers are given up for the calling thread alone and not taken back, so a short-lived
    // thread does it and the test's main thread keeps its own. The join comes before dropped,
    // output and log are read.
    std::thread user([&] {
        dropped = test::dropFileAccessOverride();
        if (dropped) select(&output);
    });
    user.join();
    if (!dropped) GTEST_SKIP() << "cannot give up the file access override of root here";

    // Only the refused node earns a hint; the missing node of hidraw2 appears in the log alone, as
    // error 2.
    EXPECT_EQ(output, kNoDevice + HidDeviceFinder::permissionHint(forbidden) + "\n");
    EXPECT_EQ(HidDeviceFinder::permissionHint(forbidden),
              "Permission denied on " + forbidden +
                  ": install packaging/udev/70-zelcor.rules in /etc/udev/rules.d, then run: "
                  "udevadm control --reload-rules && udevadm trigger");
    // The foreign node is not even tried: only matching nodes are opened.
    EXPECT_EQ(log,
              "   CreateFile failed with error: 13\n"
              "   CreateFile failed with error: 2\n");

    // A module that can be opened is selected, and nothing is said about the other.
    add(module(Mode::Flasher, "hidraw5", "1-5"));
    std::unique_ptr<HidDeviceInfo> found;
    // The first thread took its reduced powers with it, so this one must drop them again for
    // hidraw0 to be refused.
    std::thread second([&] {
        if (test::dropFileAccessOverride()) found = select(&output);
    });
    second.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->productId, 1);
    EXPECT_EQ(output, "");
}

TEST_F(HidTree, OpenMakesAPortOnTheSelectedNode) {
    add(module(Mode::Keyboard, "hidraw0", "1-1"));
    HidDeviceFinder finder;
    // Ownership of the selected device passes from select into open.
    auto port = finder.open(select());
    ASSERT_TRUE(port);
    ASSERT_TRUE(nodes.front().accept());  // the finder's probe connection
    ASSERT_TRUE(nodes.front().accept());  // the port's
    EXPECT_TRUE(port->write(ReportBuffer(std::vector<std::uint8_t>{0x94})));
    // The one-byte report arrives filled up to 24 bytes, the module's output report length.
    EXPECT_EQ(nodes.front().receive()->size(), 24u);
    // A search without a result can be passed straight on: no device gives no port.
    EXPECT_FALSE(finder.open(nullptr));
}

}  // namespace
}  // namespace zel
