/*
 * Checks the flasher's flows without hardware, a window or real waiting. A fake connector hands
 * out modules and records the calls made on them, a scripted view answers the dialogs and collects
 * messages and questions, and a replaced sleeper notes pauses and returns at once. A test sets
 * settings before start(), changes the view's answers between flows, then compares the recorded
 * calls, the snapshot and lastOutcome(). Since jobs run inline, results can be checked on the line
 * after a call. Recorded calls pile up until the record is cleared, which matters for checks that
 * nothing was sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "BurnTestSupport.h"
#include "FakeModule.h"
#include "ScriptedView.h"
#include "runtime/DebugLog.h"
#include "zelburn/FlasherLogic.h"

namespace zel {
namespace {

using burn_test::FakeModuleSetup;

FakeModuleSetup keyboardModule() {
    FakeModuleSetup setup;
    setup.flasherMode = false;
    return setup;
}

class FlasherLogicTest : public ::testing::Test {
protected:
    // The debug level is global and outlives a test, so it goes back to 0 here.
    void TearDown() override {
        logic.reset();
        DebugLog::setLevel(0);
    }

    // An empty setup stands for no module. Settings are handed over at construction, so a test
    // changes them before this call; connector and view answers can still change afterwards. The
    // sleeper is replaced before start(), and its true result lets the waiting flow carry on.
    FlasherLogic& start(std::optional<FakeModuleSetup> setup = FakeModuleSetup{}) {
        connector.standing = std::move(setup);
        logic = std::make_unique<FlasherLogic>(settings, connector, view, jobs);
        logic->setSleeper([this](std::uint32_t ms) {
            sleeps.push_back(ms);
            return true;
        });
        logic->start();
        return *logic;
    }

    // The names come in a fixed order, so a test can compare the whole list and catch a button
    // that is wrongly enabled as well as one that is missing.
    std::vector<std::string> buttonsEnabled() const {
        FlasherSnapshot s = logic->snapshot();
        std::vector<std::string> names;
        if (s.writeEnabled) names.push_back("write");
        if (s.eraseEnabled) names.push_back("erase");
        if (s.readEnabled) names.push_back("read");
        if (s.compareEnabled) names.push_back("compare");
        if (s.switchEnabled) names.push_back("switch");
        return names;
    }

    test::TempDir dir;  // the read flow's files land in the current directory
    burn_test::CurrentDirectory cwd{dir.path()};
    FlasherSettings settings;
    burn_test::FakeConnector connector;
    burn_test::ScriptedView view;
    InlineJobRunner jobs;
    std::vector<std::uint32_t> sleeps;
    std::unique_ptr<FlasherLogic> logic;
};

TEST_F(FlasherLogicTest, WithoutModuleEverythingStaysDisabledAndFlowsAskToConnect) {
    start(std::nullopt);
    FlasherSnapshot s = logic->snapshot();
    EXPECT_TRUE(buttonsEnabled().empty());
    EXPECT_EQ(s.device, "");
    EXPECT_EQ(s.switchCaption, "Close flasher");
    EXPECT_EQ(s.groupCaption, "Mode");
    EXPECT_TRUE(s.settingsEditable);
    EXPECT_TRUE(view.messages.empty());  // no message box for a missing module

    using Flow = void (FlasherLogic::*)();
    // Each flow must stop at the connection check before asking anything, which the empty question
    // list after the loop confirms for the mode switch.
    for (Flow flow : {&FlasherLogic::writeHex, &FlasherLogic::eraseFlash, &FlasherLogic::read,
                      &FlasherLogic::compare, &FlasherLogic::switchMode}) {
        view.messages.clear();
        (logic.get()->*flow)();
        EXPECT_EQ(view.messages, std::vector<std::string>{"Connect first!"});
        EXPECT_EQ(logic->lastOutcome(), FlowOutcome::NotConnected);
    }
    EXPECT_TRUE(view.questions.empty());
}

TEST_F(FlasherLogicTest, ConnectSetsButtonsAndCaptionsPerMode) {
    settings.manufacturer = "ACME";
    // Three hex digits without a prefix are enough: 4D9 is requested as 0x04D9.
    settings.vendor = "4D9";
    settings.switchTimeMs = 3000;
    start(FakeModuleSetup{});
    ASSERT_EQ(connector.requests.size(), 1u);
    EXPECT_EQ(connector.requests[0].manufacturer, "ACME");
    EXPECT_EQ(connector.requests[0].vendorId, 0x04D9);
    EXPECT_EQ(connector.requests[0].switchTimeMs, 3000u);

    FlasherSnapshot flasher = logic->snapshot();
    EXPECT_EQ(buttonsEnabled(), (std::vector<std::string>{"write", "erase", "read", "compare", "switch"}));
    EXPECT_EQ(flasher.switchCaption, "Switch: keyb");
    EXPECT_EQ(flasher.groupCaption, "FLASH enabled/EPROM disabled");
    EXPECT_EQ(flasher.device, "ZEL-COR-20x2 Flasher");
    EXPECT_FALSE(flasher.settingsEditable);
    EXPECT_FALSE(connector.record.last("startServer"));
    EXPECT_EQ(flasher.serverText, "TCP server off in flasher mode");

    // A second connect is answered with a message and makes no new request, so the count stays at
    // one.
    logic->connect();
    EXPECT_EQ(view.messages, std::vector<std::string>{"Already connected\n"});
    EXPECT_EQ(connector.requests.size(), 1u);
}

TEST_F(FlasherLogicTest, KeyboardModeRunsTheServerOnThePortAndListenAddress) {
    settings.port = 10001;
    settings.listenAddress = "0.0.0.0";
    start(keyboardModule());
    FlasherSnapshot s = logic->snapshot();
    EXPECT_EQ(buttonsEnabled(), (std::vector<std::string>{"write", "read", "compare", "switch"}));
    EXPECT_EQ(s.switchCaption, "Switch: flasher");
    EXPECT_EQ(s.groupCaption, "FLASH disabled/EPROM enabled");
    EXPECT_EQ(s.device, "ZEL-COR-20x2");
    auto server = connector.record.last("startServer");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->first, 10001u);
    EXPECT_EQ(server->text, "0.0.0.0");
    EXPECT_EQ(s.serverText, "TCP server running on 0.0.0.0:10001");

    // The server is stopped before the module it serves is destroyed.
    logic->tearDown();
    EXPECT_EQ(connector.record.operations(),
              (std::vector<std::string>{"connect", "startServer", "stopServer", "destroy"}));
}

TEST_F(FlasherLogicTest, CommandLineSessionStartsNoServer) {
    connector.standing = keyboardModule();
    // Built by hand because setServerEnabled() has to come before logic->start(), which would
    // otherwise start the server in keyboard mode.
    logic = std::make_unique<FlasherLogic>(settings, connector, view, jobs);
    logic->setServerEnabled(false);
    logic->start();
    EXPECT_TRUE(logic->connected());
    EXPECT_FALSE(connector.record.last("startServer"));
}

TEST_F(FlasherLogicTest, DebugLevelSetsThresholdAndWindowHeight) {
    start(std::nullopt);
    EXPECT_EQ(logic->snapshot().windowHeight, 220);
    logic->setDebugLevel(1);
    EXPECT_EQ(logic->snapshot().windowHeight, 340);
    EXPECT_EQ(DebugLog::level(), 1);
    // Levels above the range are cut to the highest, so 9 becomes 5.
    logic->setDebugLevel(9);
    EXPECT_EQ(logic->snapshot().debugLevel, 5);
    logic->setDebugLevel(0);
    EXPECT_EQ(logic->snapshot().windowHeight, 220);
    EXPECT_EQ(DebugLog::level(), 0);
}

TEST_F(FlasherLogicTest, WriteInFlasherModeLimitsUnlessYes) {
    start();
    // The answer picks the address limit passed to the transfer: no gives 0xF000, yes gives
    // 0xFFFFFFFF, which is the highest 32-bit value and so limits nothing.
    view.writeAboveLimit = false;
    logic->writeHex();
    auto write = connector.record.last("write");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->quiet, 0);
    EXPECT_EQ(write->type, MemoryType::Flash);
    EXPECT_EQ(write->path, "firmware.hex");
    EXPECT_EQ(write->first, 0xF000u);
    EXPECT_EQ(view.messages, std::vector<std::string>{"Status: File write completed"});
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Succeeded);
    EXPECT_EQ(view.eepromTypeAsked, 0);

    view.writeAboveLimit = true;
    logic->writeHex();
    EXPECT_EQ(connector.record.last("write")->first, 0xFFFFFFFFu);

    // Without clearing, last("write") would find the earlier writes and the cancelled one could
    // not be told apart.
    connector.record.clear();
    view.openFile.reset();
    logic->writeHex();
    EXPECT_FALSE(connector.record.last("write"));
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Cancelled);
}

TEST_F(FlasherLogicTest, WriteInKeyboardModeAsksForTheEeprom) {
    start(keyboardModule());
    view.eepromType = MemoryType::ExternalEeprom;
    logic->writeHex();
    auto write = connector.record.last("write");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->type, MemoryType::ExternalEeprom);
    // In keyboard mode the limit question is skipped and the transfer gets the unlimited value;
    // the memory is asked for instead.
    EXPECT_EQ(write->first, 0xFFFFFFFFu);
    EXPECT_EQ(view.writeAboveLimitAsked, 0);

    connector.record.clear();
    view.eepromType.reset();
    logic->writeHex();
    EXPECT_FALSE(connector.record.last("write"));
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Cancelled);
}

TEST_F(FlasherLogicTest, FailedTransferShowsItsErrorText) {
    FakeModuleSetup failing;
    failing.failCode = -14;
    start(failing);
    logic->writeHex();
    EXPECT_EQ(view.messages, std::vector<std::string>{"ERROR: File write -14"});
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Failed);
    FlasherSnapshot s = logic->snapshot();
    EXPECT_EQ(s.statusText, "");
    EXPECT_EQ(s.progressValue, 0);
    EXPECT_FALSE(s.busy);
}

// A failure whose cause is known says it: a module that went away instead of
// the code; a bad file with the reader's words and that nothing was written.
// The cause belongs to its one failure; a network client's goes to the log.
TEST_F(FlasherLogicTest, AFailureWithAKnownCauseSaysIt) {
    FakeModuleSetup gone;
    gone.failCode = -14;
    gone.failureCause = FailureCause::ModuleGone;
    start(gone);
    logic->writeHex();
    logic->read();
    logic->eraseFlash();
    EXPECT_EQ(view.messages, (std::vector<std::string>{"ERROR: File write: the module went away",
                                                       "ERROR: Memory read: the module went away",
                                                       "ERROR: Erasing flash: the module went away"}));
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Failed);

    // The explanation is used up by the next failure: -15 is logged with the reader's words, and
    // the -14 after it with its code alone. The second argument, 2, selects the words File write.
    connector.latest->explainAsClient(FailureCause::BadFile, "Invalid checksum at line 4: eb!=ec");
    connector.latest->notifyAsClient(255, 2, -15);
    connector.latest->notifyAsClient(255, 2, -14);
    EXPECT_TRUE(logic->snapshot().log.ends_with(
        "ERROR: File write -15\r\nInvalid checksum at line 4: eb!=ec\r\nNothing was written to the module.\r\n"
        "ERROR: File write -14\r\n"))
        << logic->snapshot().log;
}

TEST_F(FlasherLogicTest, EraseUsesTheRangeDialogAndIsRefusedInKeyboardMode) {
    start();
    logic->eraseFlash();
    // With no range scripted, the view accepts the dialog's initial text, so x2000 and x8000
    // arrive in the transfer as numbers.
    EXPECT_EQ(view.rangeInitial->from, "x2000");
    EXPECT_EQ(view.rangeInitial->to, "x8000");
    auto erase = connector.record.last("erase");
    ASSERT_TRUE(erase);
    EXPECT_EQ(erase->first, 0x2000u);
    EXPECT_EQ(erase->second, 0x8000u);
    EXPECT_EQ(view.messages, std::vector<std::string>{"Status: Erasing completed"});

    // A reversed range reaches the transfer, which refuses it with -100.
    view.messages.clear();
    view.range = AddressRangeText{"x8000", "x2000"};
    logic->eraseFlash();
    EXPECT_EQ(view.messages, std::vector<std::string>{"ERROR: Erasing flash -100"});

    connector.record.clear();
    view.rangeAccepted = false;
    logic->eraseFlash();
    EXPECT_FALSE(connector.record.last("erase"));

    // The old logic goes first; the assignment in start() alone would build the new one while the
    // old still existed.
    logic.reset();
    view.messages.clear();
    start(keyboardModule());
    logic->eraseFlash();
    EXPECT_EQ(view.messages, std::vector<std::string>{"Device in keyboard mode\nFlashing not allowed!"});
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Refused);
}

// A failed read leaves the chosen file as it was and keeps what it got beside it.
TEST_F(FlasherLogicTest, FailedReadKeepsTheOldFileAndThePartialDump) {
    burn_test::writeFile("out.hex", "old contents");
    FakeModuleSetup failing;
    failing.failCode = -2;
    failing.readContent = ":00000001FF\r\nERROR: timeout\r\n";
    start(failing);
    logic->read();
    EXPECT_EQ(burn_test::readFile("out.hex"), "old contents");
    EXPECT_EQ(burn_test::readFile("out.hex.partial"), failing.readContent);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"ERROR: Memory read -2",
                                                       "The incomplete read is kept in out.hex.partial"}));
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Failed);
    // Two entries, the old file and the partial one, mean that the temporary file is not left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2);
}

TEST_F(FlasherLogicTest, ReadDefaultsPerModeAndRefusesAReversedRange) {
    start();
    logic->read();
    // read.hex is only the name suggested to the dialog; the scripted answer is out.hex, and the
    // temporary name is built from the answer.
    EXPECT_EQ(view.saveInitialName, "read.hex");
    EXPECT_EQ(view.rangeInitial->from, "x2000");
    EXPECT_EQ(view.rangeInitial->to, "x8000");
    auto read = connector.record.last("read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, MemoryType::Flash);
    EXPECT_TRUE(read->path.starts_with(".out.hex.")) << read->path;  // beside the file it then replaces
    EXPECT_TRUE(std::filesystem::exists("out.hex"));
    EXPECT_FALSE(std::filesystem::exists(read->path));
    EXPECT_EQ(read->first, 0x2000u);
    EXPECT_EQ(read->second, 0x8000u);
    EXPECT_EQ(view.messages, std::vector<std::string>{"Status: Memory read completed"});

    connector.record.clear();
    view.messages.clear();
    // x100 is hexadecimal and 256 is decimal, so both ends are 256 and the range is empty. The
    // read flow refuses this itself, before any transfer; the erase flow leaves the check to the
    // transfer.
    view.range = AddressRangeText{"x100", "256"};
    logic->read();
    EXPECT_EQ(view.messages, std::vector<std::string>{"Start or end address eronated! (start>=end)"});
    EXPECT_FALSE(connector.record.last("read"));
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::BadRange);

    logic.reset();
    // Back to accepting the dialog's own defaults, which for the external EEPROM run from x0000 to
    // x2000.
    view.range.reset();
    view.eepromType = MemoryType::ExternalEeprom;
    start(keyboardModule());
    logic->read();
    EXPECT_EQ(view.rangeInitial->from, "x0000");
    EXPECT_EQ(view.rangeInitial->to, "x2000");
    EXPECT_EQ(connector.record.last("read")->type, MemoryType::ExternalEeprom);
}

TEST_F(FlasherLogicTest, ProgressMovesStatusAndBarAndClientResultsGoToTheLog) {
    start(keyboardModule());
    burn_test::FakeModule* module = connector.latest;
    // The arguments are the code, the total and the position, so 10 and 3 read as 3 from 10 and
    // move the bar to 3 of 10.
    module->notifyAsClient(transfer_code::kWriting, 10, 3);
    FlasherSnapshot s = logic->snapshot();
    EXPECT_EQ(s.statusText, "Writing 3 from 10");
    EXPECT_EQ(s.progressMaximum, 10);
    EXPECT_EQ(s.progressValue, 3);
    module->notifyAsClient(transfer_code::kReading, 768, 768);
    EXPECT_EQ(logic->snapshot().statusText, "Reading 768 from 768");
    module->notifyAsClient(transfer_code::kErasing, 384, 1);
    EXPECT_EQ(logic->snapshot().statusText, "Erasing 1 from 384");

    // For an end code the second argument names the operation, here 3 for the memory read, and the
    // third is the result. The status and the bar are cleared with it.
    module->notifyAsClient(transfer_code::kFailed, 3, -2);
    s = logic->snapshot();
    EXPECT_EQ(s.log, "ERROR: Memory read -2\r\n");
    EXPECT_EQ(s.statusText, "");
    EXPECT_EQ(s.progressValue, 0);
    // Operation numbers without a name, 7 and 9 here, are logged as UNKNOWN; the result number 1
    // of the failure is left out.
    module->notifyAsClient(transfer_code::kDone, 7, 0);
    EXPECT_EQ(logic->snapshot().log, "ERROR: Memory read -2\r\nOK: UNKNOWN\r\n");
    module->notifyAsClient(transfer_code::kFailed, 9, 1);
    EXPECT_EQ(logic->snapshot().log, "ERROR: Memory read -2\r\nOK: UNKNOWN\r\nERROR: UNKNOWN\r\n");
    module->notifyAsClient(42, 1, 1);  // not a progress code: ignored
    EXPECT_EQ(logic->snapshot().statusText, "");
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(FlasherLogicTest, LogKeepsItsLastTwoThousandCharactersWithCrLf) {
    start(std::nullopt);
    logic->appendLog("first\nsecond\n");
    EXPECT_EQ(logic->snapshot().log, "first\r\nsecond\r\n");
    // Text from a file or the module shows its control bytes spelled out.
    logic->appendLog("HID device \x1b[2J\a opened\n");
    // ESC and BEL turn into four printable characters each, while the line feed is still a line
    // end and gets its CR.
    EXPECT_EQ(logic->snapshot().log, "first\r\nsecond\r\nHID device \\x1b[2J\\x07 opened\r\n");
    std::string block(999, 'a');
    logic->appendLog(block + "\n");  // 1000 characters with the CR
    // This adds 998 + CR LF + Z = 1001 characters to the 1001 of the block line, 2002 in all.
    // Keeping 2000 drops the earlier lines and the first two a's, so the log starts inside the
    // block.
    logic->appendLog(std::string(998, 'b') + "\nZ");
    std::string log = logic->snapshot().log;
    EXPECT_EQ(log.size(), 2000u);
    EXPECT_EQ(log.back(), 'Z');
    EXPECT_EQ(log.substr(0, 10), std::string(10, 'a'));
}

TEST_F(FlasherLogicTest, SwitchNotConfirmedChangesNothing) {
    start();
    view.confirmAnswer = false;
    logic->switchMode();
    EXPECT_EQ(view.questions, std::vector<std::string>{"Are you sure you want to switch the mode?"});
    EXPECT_FALSE(connector.record.last("switch"));
    EXPECT_TRUE(logic->connected());
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Cancelled);
}

TEST_F(FlasherLogicTest, SwitchTearsDownWaitsAndReconnectsUntilGood) {
    settings.switchTimeMs = 3000;
    start(keyboardModule());
    FakeModuleSetup flasher;
    // Successive connects take these in turn: no module, one that is found but never takes its
    // start-up reports, then a working one. The second has to be destroyed before the next
    // attempt, which gives the extra destroy in the list.
    connector.script = {std::nullopt, burn_test::deafModule(), flasher};
    connector.record.clear();
    logic->switchMode();
    EXPECT_EQ(connector.record.operations(),
              (std::vector<std::string>{"stopServer", "switch", "destroy", "connect", "connect", "destroy", "connect"}));
    // The first pause is longer than the switch time, 4000 for 3000, and each of the two failed
    // attempts adds a pause of 2000.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{4000, 2000, 2000}));
    FlasherSnapshot s = logic->snapshot();
    EXPECT_EQ(s.device, "ZEL-COR-20x2 Flasher");
    EXPECT_EQ(s.switchCaption, "Switch: keyb");
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Succeeded);
}

// The buttons are greyed for seconds: the status line says what goes on and
// how it ended, and the server line follows the mode.
TEST_F(FlasherLogicTest, SwitchSaysWhatItDoesAndHowItEnded) {
    start(keyboardModule());
    connector.script = {FakeModuleSetup{}};
    std::vector<std::string> statuses;
    std::vector<std::string> servers;
    // The callback keeps a text only when it differs from the last one, so the lists show the
    // order of the texts and not the number of updates.
    view.onStateChanged = [&] {
        FlasherSnapshot s = logic->snapshot();
        if (statuses.empty() || statuses.back() != s.statusText) statuses.push_back(s.statusText);
        if (servers.empty() || servers.back() != s.serverText) servers.push_back(s.serverText);
    };
    logic->switchMode();
    // The callback refers to the local lists and must be removed before they go; it would also
    // collect the texts of the later switches.
    view.onStateChanged = nullptr;
    EXPECT_EQ(statuses, (std::vector<std::string>{"Switching to flasher mode ...", "Now in flasher mode"}));
    EXPECT_EQ(servers, (std::vector<std::string>{"TCP server running on 127.0.0.1:10000",
                                                 "TCP server off while the mode switches", "TCP server off in flasher mode"}));

    connector.script = {keyboardModule()};
    logic->switchMode();
    EXPECT_EQ(logic->snapshot().statusText, "Now in keyboard mode");
    EXPECT_EQ(logic->snapshot().serverText, "TCP server running on 127.0.0.1:10000");

    connector.script.clear();
    connector.standing.reset();
    logic->switchMode();
    EXPECT_EQ(logic->snapshot().statusText, "The module did not come back after the mode switch");
    EXPECT_EQ(logic->snapshot().serverText, "TCP server off: no module");
}

TEST_F(FlasherLogicTest, SwitchGivesUpAfterFiveAttemptsAndAFinalOne) {
    start();
    // Taken away only after start(), so the switch begins connected and the attempts that follow
    // fail.
    connector.standing.reset();
    connector.record.clear();
    logic->switchMode();
    int connects = 0;
    for (const std::string& op : connector.record.operations()) connects += op == "connect";
    EXPECT_EQ(connects, 6);
    // Five attempts are each followed by a pause of 2000, and the sixth is the final one: six
    // connects, and six pauses with the 6000 at the front.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{6000, 2000, 2000, 2000, 2000, 2000}));
    EXPECT_EQ(view.messages,
              std::vector<std::string>{"Device could not be restarted! The program has to be restarted!"});
    EXPECT_EQ(logic->snapshot().device, "");
    EXPECT_TRUE(buttonsEnabled().empty());

    // A module that is found but never takes its start-up reports: a controller
    // exists after the final attempt, so there is no message.
    logic.reset();
    sleeps.clear();
    view.messages.clear();
    start();
    // Set after start(), so the first connection is good and only the reconnects meet the deaf
    // module. The outcome is Failed even though no message appears.
    connector.standing = burn_test::deafModule();
    logic->switchMode();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Failed);
}

TEST_F(FlasherLogicTest, DeviceTextShowsEachReconnectAttempt) {
    start();
    connector.standing.reset();
    std::vector<std::string> devices;
    view.onStateChanged = [&] {
        std::string device = logic->snapshot().device;
        if (devices.empty() || devices.back() != device) devices.push_back(device);
    };
    logic->switchMode();
    view.onStateChanged = nullptr;
    // A failed attempt clears the text before the next number is shown, hence the empty entries.
    // The numbers 0 to 4 are the five attempts and FINAL is the sixth.
    EXPECT_EQ(devices, (std::vector<std::string>{"ZEL-COR-20x2 Flasher", "Reconnecting 0 ...", "", "Reconnecting 1 ...",
                                                 "", "Reconnecting 2 ...", "", "Reconnecting 3 ...", "",
                                                 "Reconnecting 4 ...", "", "Reconnecting FINAL ...", ""}));
}

}  // namespace
}  // namespace zel
