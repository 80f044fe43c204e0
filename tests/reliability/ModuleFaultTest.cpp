// The module misbehaving under the controller: unplugged in the middle of a
// transfer or a command, silent, answering with error reports, gone during a
// mode switch. Every wait must end with its time-out code within its limit,
// and the controller (or a new one after a reconnect) must work afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "reliability/ReliabilitySupport.h"

namespace zel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hexRecord(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string text = head;
    for (std::uint8_t byte : data) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    char check[3];
    std::snprintf(check, sizeof check, "%02X", static_cast<std::uint8_t>(-sum));
    return text + check + "\r\n";
}

Bytes pattern(std::uint32_t address, std::size_t count) {
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) data.push_back(static_cast<std::uint8_t>((address + i) * 7 + 3));
    return data;
}

// [from, to) in 16-byte records: (to - from) / 64 erases, a closing erase, then (to - from) / 16 writes.
std::string writeProgram(const TempDir& dir, std::uint32_t from, std::uint32_t to) {
    std::string text = hexRecord(4, 0, {0, 0});
    for (std::uint32_t address = from; address < to; address += 16) {
        text += hexRecord(0, static_cast<std::uint16_t>(address), pattern(address, 16));
    }
    text += ":00000001FF\r\n";
    std::string path = dir.file("program.hex");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Twenty bytes for each of the twelve blocks of an EEPROM bank.
std::string writeEepromFile(const TempDir& dir, const Bytes& image) {
    std::string text;
    for (std::uint32_t address = 0; address < image.size(); address += 20) {
        Bytes block(image.begin() + address, image.begin() + std::min<std::size_t>(address + 20, image.size()));
        text += hexRecord(0, static_cast<std::uint16_t>(address), block);
    }
    text += ":00000001FF\r\n";
    std::string path = dir.file("eeprom.hex");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How long an operation took.
template <typename Operation>
std::chrono::milliseconds timed(Operation operation) {
    auto start = Clock::now();
    operation();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A wait that times out takes its limit and not much more.
constexpr auto kLimit = ModuleRig::kShortReplyLimit;
constexpr auto kSlack = 3000ms;

TEST(ModuleUnplugged, InTheMiddleOfAFlashWriteTheWriteFailsAndAReconnectWritesItWhole) {
    int threadsBefore = threadCount();
    {
        LogCapture log;
        ModuleRig rig(sim::Mode::Flasher);
        ASSERT_EQ(rig.failure(), "");
        std::string program = writeProgram(rig.files, 0x2000, 0x4000);  // 128 + 1 erases, 512 writes
        std::size_t start = rig.module->reportsReceived();
        ASSERT_TRUE(rig.module->unplugAfter(start + 129 + 200));

        bool written = true;
        auto took = timed([&] { written = rig.transfer->writeHexFile(0, MemoryType::Flash, program); });
        rig.joinActions();

        EXPECT_FALSE(written);
        EXPECT_EQ(rig.outcomes.last(), std::make_pair(kOperationWriteFile, -14)) << "no reply to a write report";
        // A module that went away is said so, and gets no recovery erase it could not take.
        EXPECT_EQ(log.count("Error occured writing file: -14 (type=0): the module went away\n"), 1) << log.text();
        EXPECT_LT(took, 200 * 1ms + kLimit + kSlack);  // ~330 answered reports, then one time-out

        // What the module took before it went is intact; the rest is lost until it is written again.
        // The whole rewrite waits with the normal patience: on a loaded machine 640
        // round trips under the short limit could time out once.
        ASSERT_TRUE(rig.module->plug());
        ASSERT_TRUE(rig.reconnect(sim::Mode::Flasher, 15s)) << rig.failure();
        auto early = rig.module->peek(sim::Memory::Flash, 0x2000, 16 * 150);
        EXPECT_EQ(early, pattern(0x2000, 16 * 150));
        EXPECT_NE(rig.module->peek(sim::Memory::Flash, 0x3FF0, 16), pattern(0x3FF0, 16));

        EXPECT_TRUE(rig.transfer->writeHexFile(0, MemoryType::Flash, program));
        EXPECT_EQ(rig.module->peek(sim::Memory::Flash, 0x2000, 0x2000), pattern(0x2000, 0x2000));
    }
    EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; })) << threadCount() << " vs " << threadsBefore;
}

TEST(ModuleUnplugged, InTheMiddleOfAnEepromReadTheDumpEndsSayingTheModuleWentAway) {
    LogCapture log;
    ModuleRig rig(sim::Mode::Keyboard);
    ASSERT_EQ(rig.failure(), "");
    std::size_t start = rig.module->reportsReceived();
    ASSERT_TRUE(rig.module->unplugAfter(start + 5));

    std::string dump = rig.files.file("dump.hex");
    EXPECT_FALSE(rig.transfer->readToHexFile(1, MemoryType::ExternalEeprom, dump, 0, 240));
    rig.joinActions();

    EXPECT_EQ(rig.outcomes.last(), std::make_pair(kOperationRead, -2));
    EXPECT_EQ(log.count("Error occured reading: -2 (type=1): the module went away\n"), 1) << log.text();
    std::string text = readFile(dump);
    // The blocks answered before the module went (four or five of twelve) and the line that says why, no end record.
    int records = countOf(text, "\n:");
    EXPECT_GE(records, 4) << text;
    EXPECT_LE(records, 6) << text;
    EXPECT_TRUE(text.ends_with("ERROR: the module went away\r\n")) << text;
    EXPECT_EQ(countOf(text, ":00000001FF"), 0);
}

TEST(ModuleUnplugged, DuringAScreenCommandNoAnswerIsSentAndLaterCommandsStillEcho) {
    LogCapture log;
    ModuleRig rig(sim::Mode::Keyboard);
    ASSERT_EQ(rig.failure(), "");
    std::size_t start = rig.module->reportsReceived();
    ASSERT_TRUE(rig.module->unplugAfter(start + 3));

    EXPECT_TRUE(rig.interpreter->execute("get exte"));  // understood, but its read fails
    rig.joinActions();
    EXPECT_TRUE(rig.interpreter->execute("set text 0 0 still here"));

    std::vector<std::string> lines = rig.clients.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("get exte"); }), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "set text 0 0 still hereR-2x20    ");  // ten characters over the start-up row
    EXPECT_FALSE(rig.controller->lastWriteOk());  // the text report had nowhere to go
    EXPECT_EQ(log.count("Error occured reading: -2 (type=1): the module went away\n"), 1) << log.text();

    // Lost: the answer and the text report. After a reconnect the command answers.
    ASSERT_TRUE(rig.module->plug());
    ASSERT_TRUE(rig.reconnect(sim::Mode::Keyboard)) << rig.failure();
    EXPECT_TRUE(rig.interpreter->execute("get exte"));
    EXPECT_TRUE(rig.clients.waitForLine("get exte "));
}

// Muted, the module carries out every request but answers none: every wait
// runs into its time-out and gives that code; unmuted, the same request works.
struct SilentCase {
    const char* name;
    sim::Mode mode;
    std::function<bool(ModuleRig&)> run;
    int operation;
    int timeoutCode;
    const char* logLine;
};

TEST(ModuleMuted, EveryWaitEndsWithItsTimeOutCodeAndTheSameRequestWorksOnceItAnswersAgain) {
    const std::vector<SilentCase> cases = {
        {"flash write", sim::Mode::Flasher,
         [](ModuleRig& rig) {
             return rig.transfer->writeHexFile(0, MemoryType::Flash, writeProgram(rig.files, 0x2000, 0x2100));
         },
         kOperationWriteFile, -1, "Error occured writing file: -1 > ERASING address x2000\n"},
        {"flash read", sim::Mode::Flasher,
         [](ModuleRig& rig) {
             return rig.transfer->readToHexFile(0, MemoryType::Flash, rig.files.file("f.hex"), 0x2000, 0x2100);
         },
         kOperationRead, -2, "Error occured reading: -2 (type=0)\n"},
        {"flash erase", sim::Mode::Flasher,
         [](ModuleRig& rig) {
             rig.transfer->eraseRange(0, 0x2000, 0x2100);
             return rig.outcomes.last().second == 0;
         },
         kOperationErase, -1, "Error occured erasing: -1\n"},
        {"eeprom write", sim::Mode::Keyboard,
         [](ModuleRig& rig) {
             return rig.transfer->writeHexFile(1, MemoryType::InternalEeprom,
                                                 writeEepromFile(rig.files, pattern(0, 60)));
         },
         kOperationWriteFile, -14, "Error occured writing file: -14 (type=2)\n"},
        {"eeprom read", sim::Mode::Keyboard,
         [](ModuleRig& rig) {
             return rig.transfer->readToHexFile(1, MemoryType::ExternalEeprom, rig.files.file("e.hex"), 0, 240);
         },
         kOperationRead, -2, "Error occured reading: -2 (type=1)\n"},
    };
    for (const SilentCase& silent : cases) {
        SCOPED_TRACE(silent.name);
        LogCapture log;
        ModuleRig rig(silent.mode);
        ASSERT_EQ(rig.failure(), "");

        rig.module->setMuted(true);
        bool ok = true;
        auto took = timed([&] { ok = silent.run(rig); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(rig.outcomes.last(), std::make_pair(silent.operation, silent.timeoutCode));
        EXPECT_EQ(log.count(silent.logLine), 1) << log.text();
        EXPECT_GE(took, kLimit);
        EXPECT_LT(took, kLimit + kSlack);

        rig.module->setMuted(false);
        EXPECT_TRUE(silent.run(rig));
        EXPECT_EQ(rig.outcomes.last(), std::make_pair(silent.operation, 0));
    }
}

TEST(ModuleMuted, ScreenCommandsSendNoAnswerAndTheNextCommandIsServed) {
    ModuleRig rig(sim::Mode::Keyboard);
    ASSERT_EQ(rig.failure(), "");
    rig.module->setMuted(true);
    EXPECT_TRUE(rig.interpreter->execute("get inte"));
    EXPECT_TRUE(rig.interpreter->execute("set blight 0"));
    std::vector<std::string> lines = rig.clients.lines();
    EXPECT_EQ(lines, std::vector<std::string>{"set blight 0"});

    rig.module->setMuted(false);
    EXPECT_TRUE(rig.interpreter->execute("get inte"));
    EXPECT_TRUE(rig.clients.waitForLine("get inte "));
}

// An error report (0x01 to 0x06 but 0x04) in place of the answer is logged and
// does not end the wait; an unknown report (0x04) ends it at once as status 1.
TEST(ModuleErrorReports, ReplaceTheAnswerAndTheWaitRunsIntoItsTimeOutUnlessTheIdIsUnknown) {
    struct ErrorCase {
        std::uint8_t id;
        int code;
        const char* logLine;
    };
    const std::vector<ErrorCase> cases = {
        {0x01, -1, "Parameter missing\n"}, {0x02, -1, "Data missing\n"},    {0x03, -1, "Block readonly\n"},
        {0x05, -1, "Block too big\n"},     {0x06, -1, "Section overflow\n"}, {0x04, 1, "Unknown income 4\n"},
    };
    ModuleRig rig(sim::Mode::Flasher);
    ASSERT_EQ(rig.failure(), "");
    rig.module->setMuted(true);
    for (const ErrorCase& error : cases) {
        SCOPED_TRACE(static_cast<int>(error.id));
        LogCapture log(2);
        std::size_t before = rig.module->reportsReceived();
        rig.whenReceived(before + 1, [&rig, id = error.id] { rig.module->sendReport(Bytes{id}); });
        rig.transfer->eraseRange(0, 0x2000, 0x2040);
        rig.joinActions();
        EXPECT_EQ(rig.outcomes.last(), std::make_pair(kOperationErase, error.code));
        EXPECT_TRUE(log.waitFor(error.logLine)) << log.text();
    }
    rig.module->setMuted(false);
    rig.transfer->eraseRange(0, 0x2000, 0x2040);
    EXPECT_EQ(rig.outcomes.last(), std::make_pair(kOperationErase, 0));
}

TEST(ModuleModeSwitch, AModuleThatVanishesWithoutAnsweringLeavesTheTimeOutAndComesBackInTheOtherMode) {
    LogCapture log;
    ModuleRig rig(sim::Mode::Keyboard);
    ASSERT_EQ(rig.failure(), "");
    rig.module->setMuted(true);  // it carries out the switch but never says so

    auto took = timed([&] { rig.controller->switchMode(); });
    EXPECT_EQ(rig.controller->replyStatus(), -1);
    EXPECT_LT(took, kLimit + kSlack);
    EXPECT_EQ(log.count("Switching mode, tout=200(c8)\n"), 1);

    // The old controller goes on without the module: senders fail, nothing hangs.
    rig.controller->setLeds(1);
    EXPECT_FALSE(rig.controller->lastWriteOk());

    ASSERT_TRUE(rig.module->waitForPresence(sim::Mode::Flasher, 5s));
    rig.module->setMuted(false);
    ASSERT_TRUE(rig.reconnect(sim::Mode::Flasher)) << rig.failure();
    EXPECT_TRUE(rig.controller->isFlasherMode());
    EXPECT_TRUE(rig.transfer->readToHexFile(0, MemoryType::Flash, rig.files.file("r.hex"), 0x2000, 0x2040));
}

TEST(ModuleModeSwitch, AModuleUnpluggedWhileItSwitchesStaysAwayUntilPluggedAndThenServes) {
    ModuleRig rig(sim::Mode::Keyboard);
    ASSERT_EQ(rig.failure(), "");
    std::size_t start = rig.module->reportsReceived();
    rig.controller->switchMode();
    EXPECT_EQ(rig.controller->replyStatus(), 0);  // accepted
    ASSERT_TRUE(rig.module->waitForReports(start + 1, 1s));
    // Pulled out while it is away for the switch: it must not come back by itself.
    ASSERT_TRUE(rig.module->unplug());
    EXPECT_FALSE(rig.module->waitForPresence(sim::Mode::Flasher, 2 * ModuleRig::kShortSwitchTimeMs * 1ms));
    EXPECT_FALSE(rig.module->present());

    ASSERT_TRUE(rig.module->plug());
    sim::Mode mode = rig.module->mode();
    ASSERT_TRUE(rig.reconnect(mode)) << rig.failure();
    EXPECT_EQ(rig.controller->isFlasherMode(), mode == sim::Mode::Flasher);
    MemoryType memory = mode == sim::Mode::Flasher ? MemoryType::Flash : MemoryType::InternalEeprom;
    EXPECT_TRUE(rig.transfer->readToHexFile(0, memory, rig.files.file("r.hex"), 0, 64));
}

}  // namespace
}  // namespace zel::test
