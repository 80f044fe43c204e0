/*
 * Presents a simulated module through a USB redirection and checks both ends: RedirGuest plays the
 * virtual machine on a Unix socket, ModuleHost holds the module. Transfers from the guest are
 * verified in the host's state and history, and commands given to the host are verified by what
 * the guest receives. The guest has to listen before the host is built, because the host connects
 * during construction. The guest's lists and counters keep growing over its lifetime, even across
 * connections, so each wait names a total and not an increase.
 */
#include <gtest/gtest.h>
#include <usbredirparser.h>

#include <csignal>

#include "RedirGuest.h"
#include "report/ReportIds.h"
#include "support/ChildProcess.h"
#include "support/Conditions.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"
#include "zelsim/ModuleIdentity.h"
#include "zelsim/UsbRedirEndpoint.h"

namespace zel::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kStringType = 0x03;

// The text of a string descriptor (UTF-16LE, the low bytes).
std::string stringOf(const Bytes& descriptor) {
    // The first two bytes, length and type, are skipped. With 'H', 0, 'i', 0 behind them the loop
    // reads indices 2 and 4 and gives "Hi". An empty descriptor, as the callers pass after a
    // failed request, gives an empty text, so the comparison fails without a crash.
    std::string text;
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) text += static_cast<char>(descriptor[i]);
    return text;
}

// USB words have their low byte first: D8 04 gives 0x04D8. A descriptor that is too short makes
// at() throw instead of reading past the end.
std::uint16_t wordAt(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// Fills a report with zeros up to its full length, 24 bytes in keyboard mode and 37 in flasher
// mode. A two-byte LED report thus gains 22 zeros. Longer input would be cut.
Bytes padded(Bytes bytes, std::size_t length) {
    bytes.resize(length, 0);
    return bytes;
}

// The module on one end of a redirection, this test on the other as the
// virtual machine.
class UsbRedirFace {
public:
    // Both members get the same socket path. The guest binds it first, then the host connects to
    // it from its own constructor.
    explicit UsbRedirFace(Mode mode, bool outEndpoint = true)
        : guest(dir.file("ur.sock")),
          host(dir.file("root"), mode, 0, 0, usbRedirFace(UsbRedirTarget{dir.file("ur.sock"), outEndpoint})) {}

    // The order matters: a host that failed to connect ends the check at once instead of running
    // into the five seconds of accept(). The connection may already be waiting at the listener by
    // then.
    bool up() { return host.ok() && guest.accept(5s) && guest.waitForConnects(1); }

    // The declaration order is part of the setup: the directory must exist before the socket, and
    // the socket before the host. Destruction runs backwards, so the host leaves while its peer
    // and the directory are still there.
    test::TempDir dir;
    test::RedirGuest guest;
    ModuleHost host;
};

struct Identity {
    Mode mode;
    std::uint16_t productId;
    std::string product;
};

class UsbRedirEnumeration : public ::testing::TestWithParam<Identity> {};

TEST_P(UsbRedirEnumeration, AnnouncesAFullSpeedHidDeviceAndServesItsDescriptors) {
    const Identity& identity = GetParam();
    UsbRedirFace face(identity.mode);
    ASSERT_TRUE(face.up()) << face.host.error();
    // Without these a virtual machine's xHCI controller refuses the device.
    for (int cap : {usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_32bits_bulk_length, usb_redir_cap_64bits_ids,
                    usb_redir_cap_connect_device_version}) {
        EXPECT_TRUE(face.guest.peerHas(cap)) << cap;
    }
    const auto& connected = face.guest.connects().front();
    EXPECT_EQ(connected.vendorId, 0x04D8);
    EXPECT_EQ(connected.productId, identity.productId);
    EXPECT_EQ(connected.speed, usb_redir_speed_full);
    EXPECT_EQ(connected.interfaceCount, 1);
    EXPECT_EQ(connected.interfaceClass, 0x03);
    // The top bit of an endpoint address gives the direction: 0x02 is OUT endpoint 2, 0x81 is IN
    // endpoint 1.
    EXPECT_EQ(connected.interruptEndpoints, (std::vector<std::uint8_t>{0x02, 0x81}));
    EXPECT_EQ(connected.maxPacketSizes.at(0x81), 64);
    EXPECT_EQ(connected.intervals.at(0x81), 1);

    auto device = face.guest.descriptor(0x01, 0);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->size(), 18u);
    // Offsets 8 and 10 of a device descriptor hold the vendor and product id. They must agree with
    // the ids in the redirection's own announcement, checked above.
    EXPECT_EQ(wordAt(*device, 8), 0x04D8);
    EXPECT_EQ(wordAt(*device, 10), identity.productId);
    // A short read, as the kernel's first one, gets only what it asked for.
    EXPECT_EQ(face.guest.descriptor(0x01, 0, 8), Bytes(device->begin(), device->begin() + 8));

    auto configuration = face.guest.descriptor(0x02, 0);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(wordAt(*configuration, 2), configuration->size());
    // Configuration, interface and HID descriptor take 9 bytes each and the two endpoints 7 each,
    // 41 in all. The word at offset 2 has to state that same total.
    EXPECT_EQ(configuration->size(), 9u + 9 + 9 + 7 + 7);

    EXPECT_EQ(stringOf(face.guest.descriptor(kStringType, 1).value_or(Bytes{})), "ORVANT INC");
    EXPECT_EQ(stringOf(face.guest.descriptor(kStringType, 2).value_or(Bytes{})), identity.product);
    EXPECT_FALSE(face.guest.descriptor(kStringType, 3));  // no serial number: a stall

    // Request type 0x81 addresses the interface, not the device, as HID descriptors require. The
    // word at offset 7 of the HID descriptor announces the length of the report descriptor, so the
    // two are compared below.
    auto report = face.guest.descriptor(0x22, 0, 512, 0x81);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, moduleReportDescriptor(identity.mode));
    auto hid = face.guest.descriptor(0x21, 0, 255, 0x81);
    ASSERT_TRUE(hid);
    EXPECT_EQ(wordAt(*hid, 7), report->size());
    EXPECT_FALSE(face.guest.descriptor(0x06, 0)) << "a device qualifier from a full-speed device";
}

INSTANTIATE_TEST_SUITE_P(BothModes, UsbRedirEnumeration,
                         ::testing::Values(Identity{Mode::Keyboard, 0x0002, "ZEL-COR-20x2"},
                                           Identity{Mode::Flasher, 0x0001, "ZEL-COR-20x2 Flasher"}),
                         [](const auto& info) { return std::string(modeName(info.param.mode)); });

TEST(UsbRedirFace, OutputReportsReachTheModelThroughTheOutEndpointAndThroughSetReport) {
    const Bytes led = {OUT_REPORT_LED, 0x21};
    const Bytes text = {OUT_REPORT_LCD_TEXT, 1, 0, 2, 'H', 'i'};
    for (bool outEndpoint : {true, false}) {
        SCOPED_TRACE(outEndpoint ? "with the OUT endpoint" : "without it");
        UsbRedirFace face(Mode::Keyboard, outEndpoint);
        ASSERT_TRUE(face.up()) << face.host.error();
        auto viaInterrupt = face.guest.interruptOut(0x02, padded(led, 24));
        ASSERT_TRUE(viaInterrupt);
        // Without the endpoint the transfer is still answered, with an error status, so a reply is
        // expected in both rounds.
        EXPECT_EQ(viaInterrupt->status, outEndpoint ? usb_redir_success : usb_redir_inval);
        // SET_REPORT, output report OUT_REPORT_LCD_TEXT, interface 0.
        auto viaControl = face.guest.control(0x21, 0x09, 0x0200 | OUT_REPORT_LCD_TEXT, 0, 24, padded(text, 24));
        ASSERT_TRUE(viaControl);
        EXPECT_EQ(viaControl->status, usb_redir_success);

        // The refused LED report must not be counted: only the text sent by SET_REPORT arrives in
        // the second round. Waiting also keeps the state from being read before the model has
        // handled the reports.
        ASSERT_TRUE(face.host.waitForReports(outEndpoint ? 2 : 1, 5s));
        ModuleState state = face.host.state();
        EXPECT_EQ(state.leds, outEndpoint ? 0x21 : 0);
        EXPECT_EQ(std::string(state.rows[1].begin(), state.rows[1].begin() + 2), "Hi");
        // The text was sent last in both rounds, so a history of one report has to hold it, with
        // its padding.
        EXPECT_EQ(face.host.history(1).front(), padded(text, 24));
    }
}

TEST(UsbRedirFace, InputReportsLeaveOnTheInterruptInEndpointOnceTheGuestReceives) {
    UsbRedirFace face(Mode::Keyboard);
    ASSERT_TRUE(face.up()) << face.host.error();
    EXPECT_EQ(face.host.execute("key 01 02"), "ok");  // nobody receives yet: lost
    ASSERT_EQ(face.guest.startInterruptReceiving(0x81), usb_redir_success);
    EXPECT_EQ(face.host.execute("key 05 06"), "ok");
    // An answer of the model leaves the same way: an internal EEPROM read of 2 bytes at 0.
    ASSERT_TRUE(face.guest.interruptOut(0x02, padded({OUT_REPORT_INT_EE_READ, 0, 0, 2}, 24)));
    ASSERT_TRUE(face.guest.waitForInput(2));
    // The first entry is 05 06; had the earlier key press been queued instead of lost, 01 02 would
    // stand here.
    EXPECT_EQ(face.guest.inputs()[0], keyReport(0x05, 0x06));
    EXPECT_EQ(face.guest.inputs()[1].size(), 24u);
    EXPECT_EQ(face.guest.inputs()[1][0], IN_REPORT_INT_EE_DATA);
    // GET_REPORT answers with the last input report of that id.
    auto polled = face.guest.control(0xA1, 0x01, 0x0100 | IN_REPORT_KEY, 0, 24);
    ASSERT_TRUE(polled);
    // The EEPROM answer left after the key report, so getting the key report back shows that the
    // last report is kept for each id and not just once overall.
    EXPECT_EQ(polled->data, keyReport(0x05, 0x06));
}

TEST(UsbRedirFace, ModeSwitchAndUnplugReEnumerateOnTheSameConnection) {
    UsbRedirFace face(Mode::Keyboard);
    ASSERT_TRUE(face.up()) << face.host.error();
    EXPECT_EQ(face.host.execute("switch flasher"), "ok");
    // A switch is a disconnect followed by a new connect on the open socket; accept() is not
    // called again.
    ASSERT_TRUE(face.guest.waitForDisconnects(1));
    ASSERT_TRUE(face.guest.waitForConnects(2));
    EXPECT_EQ(face.guest.connects()[1].productId, 0x0001);
    EXPECT_EQ(stringOf(face.guest.descriptor(kStringType, 2).value_or(Bytes{})), "ZEL-COR-20x2 Flasher");
    EXPECT_EQ(face.guest.descriptor(0x22, 0, 512, 0x81), moduleReportDescriptor(Mode::Flasher));

    // The module's own switch: the report that leaves the flasher.
    ASSERT_TRUE(face.guest.interruptOut(0x02, padded({HID_REPORT_EXIT_FLASHER}, 37)));
    ASSERT_TRUE(face.guest.waitForConnects(3));
    EXPECT_EQ(face.guest.connects()[2].productId, 0x0002);

    EXPECT_EQ(face.host.execute("unplug"), "ok");
    // The total is three: one disconnect for each of the two mode switches and one for this
    // unplug.
    ASSERT_TRUE(face.guest.waitForDisconnects(3));
    EXPECT_FALSE(face.host.present());
    EXPECT_EQ(face.host.execute("plug"), "ok");
    ASSERT_TRUE(face.guest.waitForConnects(4));
    EXPECT_EQ(face.guest.connects()[3].productId, 0x0002);
    EXPECT_EQ(face.host.execute("wait-present keyboard 1000"), "ok");
}

TEST(UsbRedirFace, FaultsShowThemselvesToTheGuest) {
    // Without the OUT endpoint, output reports have to travel as control transfers, which is the
    // path the first fault interrupts.
    UsbRedirFace face(Mode::Keyboard, false);
    ASSERT_TRUE(face.up()) << face.host.error();
    // Vanishing in the middle of a transfer: the report is carried out, its
    // transfer never completes and the device leaves.
    EXPECT_EQ(face.host.execute("unplug-after 1"), "ok");
    EXPECT_FALSE(face.guest.control(0x21, 0x09, 0x0200 | OUT_REPORT_LED, 0, 24, padded({OUT_REPORT_LED, 3}, 24)));
    ASSERT_TRUE(face.guest.waitForDisconnects(1));
    // The state can still be read after the unplug. The value 3 proves that the report took effect
    // although its transfer got no reply.
    EXPECT_EQ(face.host.state().leds, 3);

    // A report descriptor that understates the reports, from the next plug on.
    EXPECT_EQ(face.host.execute("fault lying-descriptor on"), "ok");
    EXPECT_EQ(face.host.execute("plug"), "ok");
    ASSERT_TRUE(face.guest.waitForConnects(2));
    Bytes lying = moduleReportDescriptor(Mode::Keyboard);
    // A keyboard report is one id byte and 23 bytes of payload. The faulty descriptor claims 23 -
    // 8 = 15, and nothing else in it may differ.
    lying[15] = 23 - 8;  // the report count of the payload
    EXPECT_EQ(face.guest.descriptor(0x22, 0, 512, 0x81), lying);
    // The interface then has only its IN endpoint, as asked.
    EXPECT_EQ(face.guest.connects()[1].interruptEndpoints, (std::vector<std::uint8_t>{0x81}));
}

TEST(UsbRedirFace, ALostConnectionUnplugsAndPlugConnectsAgain) {
    UsbRedirFace face(Mode::Keyboard);
    ASSERT_TRUE(face.up()) << face.host.error();
    face.guest.hangUp();
    // The host notices the closed connection in its own time, so its presence is polled. Without
    // this wait the key command could still find the module plugged in.
    ASSERT_TRUE(test::waitUntil([&] { return !face.host.present(); }));
    EXPECT_EQ(face.host.execute("key 01 02"), "error unplugged");
    EXPECT_EQ(face.host.execute("plug"), "ok");
    // The listener outlives hangUp(), so the plug command can connect to the same path before the
    // guest accepts.
    ASSERT_TRUE(face.guest.accept(5s));
    ASSERT_TRUE(face.guest.waitForConnects(2));
    EXPECT_EQ(face.guest.connects()[1].productId, 0x0002);
}

TEST(UsbRedirFace, TheProgramSaysReadyOnceConnectedAndUnplugsOnTheWayOut) {
    zel::test::TempDir dir;
    const std::string socketPath = dir.file("ur.sock");
    // The guest listens before the child process starts, so the program finds its peer on the
    // socket.
    test::RedirGuest guest(socketPath);
    ASSERT_TRUE(guest.listening());
    const std::string root = dir.file("root");
    zel::test::ChildProcess sim(zel::test::programPath("zelsim"),
                                {"--root", root, "--usbredir", socketPath, "--no-out-endpoint", "--mode", "flasher"});
    ASSERT_TRUE(sim.started()) << sim.error();
    ASSERT_TRUE(guest.accept(5s));
    EXPECT_EQ(sim.waitForLine("zelsim ready: "), "zelsim ready: ZELCOR_HID_ROOT=" + root) << sim.output();
    ASSERT_TRUE(guest.waitForConnects(1));
    EXPECT_EQ(guest.connects()[0].productId, 0x0001);
    EXPECT_EQ(guest.connects()[0].interruptEndpoints, (std::vector<std::uint8_t>{0x81}));
    // SIGTERM has to lead to an orderly end: the guest is told that the device left, and the exit
    // status is 0.
    sim.signal(SIGTERM);
    EXPECT_TRUE(guest.waitForDisconnects(1));
    EXPECT_EQ(sim.wait(), 0);
}

TEST(UsbRedirFace, WithoutTheOtherSideTheModuleCannotBePresented) {
    test::TempDir dir;
    // The directory "missing" is never created, so nothing can listen there. Construction still
    // returns normally; the failure shows only in ok() and error().
    ModuleHost host(dir.file("root"), Mode::Keyboard, 0, 0,
                    usbRedirFace(UsbRedirTarget{dir.file("missing/ur.sock"), true, std::chrono::milliseconds(120)}));
    EXPECT_FALSE(host.ok());
    EXPECT_NE(host.error().find("cannot connect to " + dir.file("missing/ur.sock")), std::string::npos)
        << host.error();
}

TEST(UsbRedirFace, TheSocketFaceHasNoDescriptorToLieWith) {
    test::TempDir dir;
    ModuleHost host(dir.path(), Mode::Keyboard);
    ASSERT_TRUE(host.ok()) << host.error();
    // rfind with position 0 tests for a prefix: only the start of the answer is fixed here, while
    // a wrong fault name must give the exact usage text.
    EXPECT_EQ(host.execute("fault lying-descriptor on").rfind("error ", 0), 0u);
    EXPECT_EQ(host.execute("fault sideways on"), "error usage: fault lying-descriptor on|off");
}

}  // namespace
}  // namespace zel::sim
