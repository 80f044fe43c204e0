/*
 * Checks the device controller from both sides: the reports it sends to a module and the lines it
 * sends to clients, plus the picture of the display that the greeting is built from. Tests with a
 * scripted module call the controller's senders, or let the module send, and compare the exact
 * bytes or lines that come out. Tests with a null port use the picture, the echoes and the
 * handling of incoming reports alone. Others cut the connection or make it fail, to show how
 * opening is repeated and when a wait ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/ControllerTestKit.h"
#include "device/DeviceController.h"
#include "device/FakeModuleFixture.h"
#include "device/ScriptedModule.h"

namespace zel {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Builds the expected text report: id 0x98, row, column, length, then the text, filled up to 24
// bytes. The header takes 4 bytes, which leaves room for 20 characters, one full row. The row
// comes first here, while setText() takes the column first.
Bytes textReport(std::uint8_t row, std::uint8_t column, const std::string& text) {
    Bytes report = {0x98, row, column, static_cast<std::uint8_t>(text.size())};
    report.insert(report.end(), text.begin(), text.end());
    return padded(report, 24);
}

const std::string kStartupRow0 = "    ZEL-COR-2x20    ";
const std::string kStartupRow1 = "   orvant.example   ";
const std::string kBlankRow(20, ' ');

std::string greeting(const char* values, const std::string& row0, const std::string& row1) {
    return std::string(values) + "\r\nset text 0 0 " + row0 + "\r\nset text 0 1 " + row1;
}

class DeviceControllerTest : public FakeModuleFixture {};

TEST_F(DeviceControllerTest, KeyboardModeOpenSequenceSetsTheModuleAndThePicture) {
    module = std::make_unique<ScriptedModule>(24);
    port = module->openPort(kKeyboardMode);
    LogCapture log;
    controller = std::make_unique<DeviceController>(port.get(), 5000, fastTiming());

    ASSERT_TRUE(module->waitForRequests(6));
    // The order counts in this comparison: LEDs, LCD control, backlight and contrast come first,
    // then the two rows, with the same values that the greeting below shows.
    std::vector<Bytes> expected = {padded({0x81, 0x00}, 24), padded({0x93, 0x04}, 24), padded({0x91, 0x01}, 24),
                                   padded({0x92, 22}, 24),   textReport(0, 0, kStartupRow0),
                                   textReport(1, 0, kStartupRow1)};
    EXPECT_EQ(requestsBeforeSentinel(), expected);
    EXPECT_TRUE(controller->lastWriteOk());
    EXPECT_FALSE(controller->isFlasherMode());
    EXPECT_EQ(log.text(), "HID device ORVANT INC ZEL-COR-20x2 opened\n");
    EXPECT_EQ(controller->describeState(),
              greeting("set led x00\r\nset lcd x04\r\nset blight 1\r\nset contrast 22", kStartupRow0, kStartupRow1));
    EXPECT_TRUE(clients.lines().empty());  // no server was attached during the open sequence
}

TEST_F(DeviceControllerTest, FlasherModeOpenSequenceSendsFiveVersionQueriesAndKeepsABlankPicture) {
    module = std::make_unique<ScriptedModule>(37);
    port = module->openPort(kFlasherMode);
    controller = std::make_unique<DeviceController>(port.get(), 5000, fastTiming());

    // Nothing but the version queries may be sent: no LED, contrast or text report, which fits the
    // zeros and blank rows of the picture below.
    std::vector<Bytes> expected(5, padded({0xF1}, 37));
    EXPECT_EQ(requestsBeforeSentinel(), expected);
    EXPECT_TRUE(controller->isFlasherMode());
    EXPECT_EQ(controller->describeState(),
              greeting("set led x00\r\nset lcd x00\r\nset blight 0\r\nset contrast 0", kBlankRow, kBlankRow));
}

TEST(DeviceControllerWithoutPort, KeepsThePictureAndEchoesButWritesNothing) {
    LogCapture log;
    DeviceController controller(nullptr, 5000, fastTiming());
    EXPECT_EQ(log.text(), "HID device could not be opened\n");
    EXPECT_TRUE(controller.lastWriteOk());
    EXPECT_FALSE(controller.isFlasherMode());
    EXPECT_EQ(controller.describeState(),
              greeting("set led x00\r\nset lcd x04\r\nset blight 1\r\nset contrast 22", kStartupRow0, kStartupRow1));

    LineRecorder clients;
    controller.setServer(&clients);
    // The values are cut to a byte before they reach the echo and the picture: 0x1234 becomes
    // 0x34, and 300 = 0x12C becomes 0x2C = 44.
    controller.setLeds(0x1234);
    controller.setContrast(300);
    controller.clearDisplay();
    controller.setServer(nullptr);
    controller.setBacklight(0);  // detached: goes nowhere
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"set led x34", "set contrast 44", "set clear"}));
    // The backlight change made after detaching sent no line, yet the picture has it.
    EXPECT_EQ(controller.describeState(),
              greeting("set led x34\r\nset lcd x04\r\nset blight 0\r\nset contrast 44", kBlankRow, kBlankRow));
}

TEST(DeviceControllerOpenRetries, FiveAttemptsWhenEveryWriteFails) {
    TempFolder folder;
    auto device = std::make_unique<HidDeviceInfo>();
    device->productId = 2;
    // A path in a fresh folder where nothing creates the file, so each attempt to open the port
    // fails.
    device->devicePath = folder.file("no-such-device");
    device->capabilities.inputReportLength = 24;
    device->capabilities.outputReportLength = 24;
    HidPort port(std::move(device));

    LogCapture log;
    auto started = std::chrono::steady_clock::now();
    DeviceController controller(&port, 5000, fastTiming());
    auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(controller.lastWriteOk());
    // Each attempt is followed by close, pause and reopen; each reopen fails again.
    EXPECT_EQ(log.count("WRITE: Cannot open port"), 5);
    EXPECT_GE(elapsed, 5 * fastTiming().reopenPause);
}

TEST_F(DeviceControllerTest, AFailedAttemptIsFollowedByReopenAndASecondAttempt) {
    module = std::make_unique<ScriptedModule>(24);
    module->hangUpNextConnection();
    port = module->openPort(kKeyboardMode);
    ASSERT_TRUE(module->waitForConnections(1));  // accepted and hung up: the writes of attempt 1 fail

    controller = std::make_unique<DeviceController>(port.get(), 5000, fastTiming());

    EXPECT_TRUE(controller->lastWriteOk());
    std::vector<Bytes> sent = requestsBeforeSentinel();
    EXPECT_EQ(module->connectionsAccepted(), 2);
    ASSERT_EQ(sent.size(), 6u);  // only the second attempt reached the module
    EXPECT_EQ(sent.back(), textReport(1, 0, kStartupRow1));
}

// A module unplugged while the controller waits for its answer ends that wait
// at once, not after the 15 s limit, and every later one too.
TEST_F(DeviceControllerTest, AReplyWaitEndsAtOnceWhenTheDeviceGoesAway) {
    // The default timing keeps the long reply limit, so a return within two seconds can only come
    // from the lost device and not from a timeout.
    open(kFlasherMode, DeviceController::Timing{});
    module->setScript([](const Bytes&) { return std::vector<Bytes>{}; });
    std::thread unplug([&] {
        // Hanging up only after the erase has arrived makes sure the report was written before the
        // device goes away.
        if (module->waitForRequests(1)) module->hangUp();
    });
    ReportBuffer erase;
    erase.build(0xF2, 3, {0x00, 0x20, 0x00});
    auto started = std::chrono::steady_clock::now();
    ReplyWait::Answer answer = controller->sendAndWait(erase);
    auto took = std::chrono::steady_clock::now() - started;
    unplug.join();
    EXPECT_LT(took, std::chrono::seconds(2));
    // The status stays pending because no answer came; the deviceLost flag tells the caller why.
    EXPECT_EQ(answer.status, ReplyWait::kPending);
    EXPECT_TRUE(answer.deviceLost);
    EXPECT_TRUE(controller->deviceLost());
    EXPECT_TRUE(controller->sendAndWait(erase).deviceLost);
}

TEST_F(DeviceControllerTest, SetTextSendsEveryByteButThePictureKeepsOnlyColumnsUpTo19) {
    open(kKeyboardMode);
    const std::string ten = "0123456789";
    // In the picture, columns 15 to 19 take the first five digits, so the echo ends in 01234,
    // while the report carries all ten.
    controller->setText(15, 0, reinterpret_cast<const std::uint8_t*>(ten.data()), ten.size());
    const std::string longText = "abcdefghijklmnopqrstuvwxyz";
    // With a count of 0 the text is taken from the string itself and cut to 20 characters, so 20
    // of the 26 letters go out. Row 7 lies outside the two rows of the greeting, yet report and
    // echo are both sent.
    controller->setText(0, 7, reinterpret_cast<const std::uint8_t*>(longText.c_str()), 0);

    EXPECT_EQ(requestsBeforeSentinel(),
              (std::vector<Bytes>{textReport(0, 15, ten), textReport(7, 0, longText.substr(0, 20))}));
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"set text 0 0     ZEL-COR-2x201234",
                                                         "set text 0 7 abcdefghijklmnopqrst"}));
}

TEST_F(DeviceControllerTest, SendersBuildTheirReports) {
    open(kKeyboardMode);
    controller->setLeds(0xC3);
    controller->setLcdControl(0x107);
    controller->setBacklight(1);
    controller->setContrast(64);
    controller->clearDisplay();
    controller->setFont(3, {1, 2, 3, 4, 5, 6, 7, 0x1F});
    controller->setRelay(-1);
    // 70000 is 0x11170; its low 16 bits are 0x1170 = 4464, sent low byte first as 70 11 and echoed
    // as the cut value. The LCD control value above is cut in the same way, to one byte: 0x107
    // goes out as 0x07.
    controller->setRelay(70000);

    EXPECT_EQ(requestsBeforeSentinel(),
              (std::vector<Bytes>{padded({0x81, 0xC3}, 24), padded({0x93, 0x07}, 24), padded({0x91, 1}, 24),
                                  padded({0x92, 64}, 24), padded({0x94}, 24),
                                  padded({0x9C, 3, 1, 2, 3, 4, 5, 6, 7, 0x1F}, 24), padded({0xB1, 0xFF, 0xFF}, 24),
                                  padded({0xB1, 0x70, 0x11}, 24)}));
    EXPECT_EQ(clients.lines(),
              (std::vector<std::string>{"set led xc3", "set lcd x07", "set blight 1", "set contrast 64", "set clear",
                                        "set font 3 x01 x02 x03 x04 x05 x06 x07 x1f", "set relay -1",
                                        "set relay 4464"}));
    // The greeting adds one line per user character defined.
    EXPECT_EQ(controller->describeState(),
              greeting("set led xc3\r\nset lcd x07\r\nset blight 1\r\nset contrast 64", kBlankRow, kBlankRow) +
                  "\r\nset font 3 x01 x02 x03 x04 x05 x06 x07 x1f");
}

TEST(DeviceControllerPicture, TheCopyHoldsWhatTheGreetingShowsAndStaysAsTaken) {
    DeviceController controller(nullptr, 5000, fastTiming());
    controller.setLeds(0x2A);
    controller.setContrast(40);
    const std::uint8_t text[] = {'H', 'i', 3};
    // H and i fill columns 18 and 19; the third byte would be column 20 and is dropped from the
    // picture, so row 1 below ends in Hi.
    controller.setText(18, 1, text, sizeof text);
    controller.setFont(9, {1, 2, 3, 4, 5, 6, 7, 8});
    controller.setFont(1, {9, 9, 9, 9, 9, 9, 9, 9});  // shares the place of 9

    DevicePicture picture = controller.picture();
    EXPECT_EQ(picture.ledMask(), 0x2A);
    EXPECT_EQ(picture.lcdControl(), 4);
    EXPECT_EQ(picture.backlight(), 1);
    EXPECT_EQ(picture.contrast(), 40);
    EXPECT_EQ(std::string(picture.row(0).begin(), picture.row(0).end()), kStartupRow0);
    EXPECT_EQ(std::string(picture.row(1).begin(), picture.row(1).end()), "   orvant.example Hi");
    // One entry is left: the later rows replaced the earlier ones, and the key is 1, not 9.
    EXPECT_EQ(picture.userCharacters(), (std::map<std::uint8_t, GlyphRows>{{1, {9, 9, 9, 9, 9, 9, 9, 9}}}));
    EXPECT_EQ(picture.stateLines(), controller.describeState());

    controller.clearDisplay();
    EXPECT_EQ(picture.row(0)[4], 'Z') << "a copy, not a view";
    EXPECT_NE(controller.picture(), picture);
}

TEST_F(DeviceControllerTest, EscapedRowsInEchoAndGreeting) {
    open(kKeyboardMode);
    // The five bytes replace the first five columns and leave the row from the v on. In lines to
    // clients the bytes 1, backslash and 0 take two characters each, while 0xFF goes out raw, so
    // the 20 columns become 23 characters.
    const std::uint8_t text[] = {'A', 1, '\\', 0, 0xFF};
    controller->setText(0, 1, text, sizeof text);
    std::string row = std::string("A\\1\\\\\\0\xff") + "vant.example   ";
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"set text 0 1 " + row}));
    EXPECT_NE(controller->describeState().find("\r\nset text 0 1 " + row), std::string::npos);
}

TEST_F(DeviceControllerTest, LinesAreCutTo500Characters) {
    open(kKeyboardMode);
    controller->sendToClients("%s", std::string(600, 'z').c_str());
    ASSERT_EQ(clients.lines().size(), 1u);
    EXPECT_EQ(clients.lines()[0], std::string(500, 'z'));
}

// One report and what must follow from it on either path, whether it is taken on the reader thread
// or handed to onReport(); the flag at the end matters for the first path alone.
struct IncomingCase {
    Bytes report;
    std::vector<std::string> lines;  // to the clients
    std::int32_t status;             // replyStatus afterwards (starting from -1)
    const char* log;                 // at threshold 3
    bool takenByReader = false;      // an answer: taken on the reader thread when nothing waits
};

TEST(DeviceControllerReports, EachIncomingReportIsHandledByItsId) {
    // The status comes from byte 1 for the two mode switch answers 0xEF and 0xFF, and is 2 when
    // that byte is not there. The other answers set 0, an unknown id sets 1, and key, infrared and
    // error reports leave the -1. For infrared, byte 1 is the number of code bytes: with 3, the 0a
    // b0 ff that follow are passed on.
    const IncomingCase cases[] = {
        {padded({0x11, 0x05, 0xA0}, 24), {"notify key x05 xa0"}, -1, ">>> KP 5 a0\n"},
        {padded({0x21, 3, 0x0A, 0xB0, 0xFF}, 24), {"notify ir 3 x0a xb0 xff"}, -1, ">>> IR (03) a b0 ff\n"},
        {padded({0x21, 0}, 24), {"notify ir 0"}, -1, ">>> IR (00)\n"},
        {padded({0x31}, 24), {}, 0, "IN_REPORT_EXT_EE_DATA\n", true},
        {padded({0x32}, 24), {}, 0, "IN_REPORT_INT_EE_DATA\n", true},
        {padded({0xB1}, 24), {}, 0, "OUT_REPORT_RELAY_ONOFF\n", true},
        {padded({0xEF, 0}, 24), {}, 0, "HID_REPORT_EXIT_KEYBOARD\n", true},
        {padded({0xEF, 7}, 24), {}, 7, "HID_REPORT_EXIT_KEYBOARD\n", true},
        {{0xEF}, {}, 2, "HID_REPORT_EXIT_KEYBOARD\n", true},
        {padded({0xFF, 3}, 37), {}, 3, "HID_REPORT_EXIT_FLASHER\n", true},
        {{0xFF}, {}, 2, "HID_REPORT_EXIT_FLASHER\n", true},
        {padded({0xF1}, 37), {}, 0, "HID_REPORT_GET_VERSION\n", true},
        {padded({0xF2}, 37), {}, 0, "HID_REPORT_ERASE_MEMORY\n", true},
        {padded({0xF3}, 37), {}, 0, "HID_REPORT_READ_MEMORY\n", true},
        {padded({0xF4}, 37), {}, 0, "HID_REPORT_WRITE_MEMORY\n", true},
        {padded({0x01}, 24), {}, -1, "Parameter missing\n"},
        {padded({0x02}, 24), {}, -1, "Data missing\n"},
        {padded({0x03}, 24), {}, -1, "Block readonly\n"},
        {padded({0x05}, 24), {}, -1, "Block too big\n"},
        {padded({0x06}, 24), {}, -1, "Section overflow\n"},
        {padded({0x04}, 24), {}, 1, "Unknown income 4\n"},
        {padded({0x00}, 24), {}, 1, "Unknown income 0\n"},
        {padded({0x99}, 24), {}, 1, "Unknown income 99\n"},
    };
    DeviceController::Timing noWait;
    noWait.replyLimit = milliseconds(0);
    DeviceController controller(nullptr, 5000, noWait);
    LineRecorder clients;
    controller.setServer(&clients);
    // The port offers a report on its reader thread first when nothing waits,
    // and delivers it (an answer too) when declined or when others wait.
    for (bool offeredFirst : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.report[0]) << (offeredFirst ? " offered" : ""));
            clients.clear();
            LogCapture log(3);
            // Without a port and with a zero limit the switch times out at once: status -1 again.
            controller.switchMode();
            // Removes what switchMode() has just logged, so that only the report's own line is
            // compared.
            log.clear();
            ReportBuffer report(c.report);
            bool taken = false;
            if (offeredFirst) {
                taken = controller.takeAnswerNow(report);
                EXPECT_EQ(taken, c.takenByReader);
            }
            // A declined report goes on to onReport(), as it would from the port, so one table
            // serves both rounds.
            if (!taken) controller.onReport(report);
            EXPECT_EQ(clients.lines(), c.lines);
            EXPECT_EQ(controller.replyStatus(), c.status);
            EXPECT_EQ(log.text(), c.log);
            EXPECT_EQ(controller.lastReport(), report);  // every report replaces the last one
        }
    }
}

TEST(DeviceControllerReports, AnInfraredCountBeyondTheReportTakesOnlyTheBytesPresent) {
    DeviceController controller(nullptr);
    LineRecorder clients;
    controller.setServer(&clients);
    // The count says 30, but a 24-byte report has room for 22 after these two bytes.
    Bytes report = {0x21, 30};
    for (std::uint8_t i = 0; i < 22; ++i) report.push_back(i);
    controller.onReport(ReportBuffer(report));
    std::string expected = "notify ir 30";
    // Each byte is written as two hex digits: 21 gives 1 and 5, so x15.
    for (int i = 0; i < 22; ++i) expected += " x" + std::string(i < 16 ? "0" : "1") + "0123456789abcdef"[i % 16];
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{expected}));
}

TEST_F(DeviceControllerTest, SwitchModeSendsTheSwitchTimeAndKeepsTheAnswerStatus) {
    open(kKeyboardMode);
    LogCapture log;
    // The switch time goes out low byte first: 5000 = 0x1388 is sent as 88 13. The log line shows
    // it in decimal and in hex.
    controller->switchMode();
    EXPECT_EQ(controller->replyStatus(), 0);
    EXPECT_EQ(log.text(), "Switching mode, tout=5000(1388)\n");
    EXPECT_EQ(requestsBeforeSentinel(), (std::vector<Bytes>{padded({0xEF, 0x88, 0x13}, 24)}));

    module->setScript([](const Bytes&) { return std::vector<Bytes>{{0xEF, 3}}; });
    controller->switchMode();
    EXPECT_EQ(controller->replyStatus(), 3);

    // With an empty script the switch gets no answer. The result is -1 and not the 3 from before,
    // so a status never carries over from an earlier switch.
    module->setScript({});
    controller->switchMode();
    EXPECT_EQ(controller->replyStatus(), -1);
}

TEST_F(DeviceControllerTest, SwitchModeInFlasherModeSendsExitFlasher) {
    open(kFlasherMode);
    controller->switchMode();
    EXPECT_EQ(controller->replyStatus(), 0);
    // The same time bytes go out under 0xFF instead of 0xEF, in the longer 37-byte report.
    EXPECT_EQ(requestsBeforeSentinel(), (std::vector<Bytes>{padded({0xFF, 0x88, 0x13}, 37)}));
}

TEST_F(DeviceControllerTest, KeyReportsReachTheClientsFromTheReaderThread) {
    open(kKeyboardMode);
    module->send({0x11, 0x01, 0x02});
    module->send({0x21, 2, 0x10, 0x20});
    // The lines arrive from another thread, so the comparison must wait until both are there.
    ASSERT_TRUE(clients.waitForLines(2));
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"notify key x01 x02", "notify ir 2 x10 x20"}));
}

TEST(DeviceControllerQueries, MemoryTypesMapToReportsAndModes) {
    // A controller without a port counts as being in keyboard mode, where both EEPROMs may be used
    // but flash may not.
    DeviceController keyboard(nullptr);
    EXPECT_FALSE(keyboard.isMemoryTypeAllowed(MemoryType::Flash));
    EXPECT_TRUE(keyboard.isMemoryTypeAllowed(MemoryType::ExternalEeprom));
    EXPECT_TRUE(keyboard.isMemoryTypeAllowed(MemoryType::InternalEeprom));
    // Values outside the enum are refused here, and below they map to 0 instead of the id of a
    // real memory report.
    EXPECT_FALSE(keyboard.isMemoryTypeAllowed(static_cast<MemoryType>(3)));

    EXPECT_EQ(DeviceController::readReportId(MemoryType::Flash), 0xF3);
    EXPECT_EQ(DeviceController::readReportId(MemoryType::ExternalEeprom), 0xA1);
    EXPECT_EQ(DeviceController::readReportId(MemoryType::InternalEeprom), 0xA3);
    EXPECT_EQ(DeviceController::readReportId(static_cast<MemoryType>(3)), 0);
    EXPECT_EQ(DeviceController::writeReportId(MemoryType::Flash), 0xF4);
    EXPECT_EQ(DeviceController::writeReportId(MemoryType::ExternalEeprom), 0xA2);
    EXPECT_EQ(DeviceController::writeReportId(MemoryType::InternalEeprom), 0xA4);
    EXPECT_EQ(DeviceController::writeReportId(static_cast<MemoryType>(-1)), 0);
}

}  // namespace
}  // namespace zel
