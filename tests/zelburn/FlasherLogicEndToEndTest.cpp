/*
 * Drives FlasherLogic through HidModuleConnector against a simulated module, with scripted answers
 * in place of dialogs. The fixture gives the connector and each ModuleHost the same temporary
 * directory, and start() routes DebugLog into the logic so that tests can read start-up results
 * from its log. Jobs run inline, so a flow has finished when its call returns. A ModuleHost has to
 * exist before start(), because connecting happens there. The tests cover a missing module, a TCP
 * client talking to the server, and damaged hex files that must leave the module's memory
 * unchanged.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "BurnTestSupport.h"
#include "ScriptedView.h"
#include "report/ReportIds.h"
#include "runtime/DebugLog.h"
#include "support/TempDir.h"
#include "zelburn/FlasherLogic.h"
#include "zelburn/HidModuleConnector.h"
#include "zelsim/ModuleHost.h"

namespace zel {
namespace {

// The window's logic on the production connector: discovery, controller, server.
class FlasherLogicEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ZELCOR_HID_ROOT", root.path().c_str(), 1); }
    void TearDown() override {
        // The order matters: the channel's lambda calls logic, so logging is detached after
        // tearDown() has run and before the pointer is cleared. The null check lets this run
        // before start() and twice in a row.
        if (logic) logic->tearDown();
        DebugLog::resetChannel();
        logic.reset();
    }

    FlasherLogic& start(FlasherSettings settings) {
        logic = std::make_unique<FlasherLogic>(settings, connector, view, jobs);
        // The channel is attached between construction and start(), so messages written while
        // connecting land in the snapshot's log.
        DebugLog::setChannel([this](std::string_view text) { logic->appendLog(text); });
        logic->start();
        return *logic;
    }

    test::TempDir root;
    HidModuleConnector connector;
    burn_test::ScriptedView view;
    InlineJobRunner jobs;
    std::unique_ptr<FlasherLogic> logic;
};

// Reads from a TCP connection until `text` has arrived (or 5 s passed).
std::string readUntil(int fd, const std::string& text) {
    std::string received;
    char buffer[512];
    // Fifty polls of 100 ms give the five seconds. A timeout uses up a round, while a closed or
    // failed connection ends the loop early; either way the caller gets what has arrived and must
    // search it.
    for (int rounds = 0; rounds < 50 && received.find(text) == std::string::npos; ++rounds) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

TEST_F(FlasherLogicEndToEnd, WithoutAModuleOnlyTheLogSaysSo) {
    start(FlasherSettings{});
    EXPECT_FALSE(logic->connected());
    EXPECT_EQ(logic->snapshot().log, "hdesc=0\r\n");
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(FlasherLogicEndToEnd, KeyboardModeServesClientsOnThePort) {
    sim::ModuleHost module(root.path(), sim::Mode::Keyboard);
    ASSERT_TRUE(module.ok()) << module.error();
    FlasherSettings settings;
    settings.port = 0;  // any free port; the log names it
    start(settings);
    ASSERT_TRUE(logic->connected());
    std::string log = logic->snapshot().log;
    std::size_t at = log.find("Server socket started: ");
    ASSERT_NE(at, std::string::npos) << log;
    // The prefix is 23 characters long, so atoi starts at the port's first digit and stops at the
    // first character that is not one.
    int port = std::atoi(log.c_str() + at + 23);
    ASSERT_GT(port, 0);

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The LED line has to be in what was read by the time the text line is complete, so a new
    // client is told both states without asking.
    EXPECT_NE(readUntil(fd, "set text 0 0     ZEL-COR-2x20    \r\n").find("set led x00\r\n"), std::string::npos);
    // Counted before sending, so that the wait below starts at the first report after this point.
    std::size_t reportsBefore = module.reportsReceived();
    std::string line = "set led x05\r\n";
    ASSERT_EQ(::send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    EXPECT_NE(readUntil(fd, "set led x05\r\n").find("set led x05\r\n"), std::string::npos);
    ::close(fd);
    // The start-up reports may still be arriving: take them one by one until the LED report is in.
    for (std::size_t n = reportsBefore + 1; module.state().leds != 0x05; ++n) {
        if (!module.waitForReports(n, std::chrono::seconds(5))) break;
    }
    EXPECT_EQ(module.state().leds, 0x05);
}

// The window's write reads and checks the whole file before anything is sent:
// from a damaged file nothing reaches the module, whichever memory, and the
// message names the place and says that nothing was written.
TEST_F(FlasherLogicEndToEnd, ADamagedFileSendsNothingToAnyMemory) {
    struct Target {
        const char* name;
        sim::Mode mode;
        MemoryType type;
        sim::Memory memory;
        std::uint32_t start;
    };
    const Target targets[] = {
        {"flash", sim::Mode::Flasher, MemoryType::Flash, sim::Memory::Flash, 0x2000},
        {"internal EEPROM", sim::Mode::Keyboard, MemoryType::InternalEeprom, sim::Memory::InternalEeprom, 0},
        {"external EEPROM", sim::Mode::Keyboard, MemoryType::ExternalEeprom, sim::Memory::ExternalEeprom, 0},
    };
    test::TempDir files;
    const std::vector<std::uint8_t> before(0x80, 0x5A);
    for (const Target& target : targets) {
        TearDown();
        sim::ModuleHost module(root.path(), target.mode);
        ASSERT_TRUE(module.ok()) << module.error();
        // Known bytes at the target's start make a stray write or erase visible in the final peek.
        ASSERT_TRUE(module.poke(target.memory, target.start, before));
        FlasherSettings settings;
        settings.port = 0;  // any free port
        start(settings);
        ASSERT_TRUE(logic->connected());
        view.eepromType = target.type;
        for (const burn_test::FileDamage& damage : burn_test::damagedFiles(target.start)) {
            SCOPED_TRACE(std::string(damage.name) + " into " + target.name);
            const std::string path = files.file("bad.hex");
            burn_test::writeFile(path, damage.text);
            view.openFile = path;
            view.messages.clear();
            logic->writeHex();
            ASSERT_EQ(view.messages.size(), 1u);
            const std::string& message = view.messages[0];
            EXPECT_TRUE(message.starts_with("ERROR: File write -")) << message;
            EXPECT_NE(message.find(damage.says), std::string::npos) << message;
            EXPECT_TRUE(message.ends_with("\nNothing was written to the module.")) << message;
            EXPECT_NE(logic->snapshot().log.find(" (nothing written)\r\n"), std::string::npos);
        }
        // The whole history is searched by report id, the first byte, so a write or erase that
        // happened to leave the same bytes behind would still be found.
        for (const auto& report : module.history(module.reportsReceived())) {
            for (std::uint8_t id : {HID_REPORT_ERASE_MEMORY, HID_REPORT_WRITE_MEMORY, OUT_REPORT_INT_EE_WRITE,
                                    OUT_REPORT_EXT_EE_WRITE}) {
                EXPECT_NE(report.at(0), id);
            }
        }
        EXPECT_EQ(module.peek(target.memory, target.start, before.size()), before);
        // The logic lets go of the module before the ModuleHost is destroyed at the end of the
        // pass.
        TearDown();
    }
}

}  // namespace
}  // namespace zel
