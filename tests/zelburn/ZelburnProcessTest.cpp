// `zelburn` as a program against the virtual module: what a user's slip does
// to the module and to the user's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "BurnTestSupport.h"
#include "ProgramRun.h"
#include "report/ReportIds.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"

namespace zel {
namespace {

using burn_test::patternHex;
using burn_test::ProgramRun;
using burn_test::readFile;
using burn_test::writeFile;
using sim::Memory;
using sim::Mode;

std::vector<std::uint8_t> pattern(std::uint32_t count, std::uint8_t salt) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 7 + salt) & 0xFF));
    return bytes;
}

// Fails the request that follows report number `total`: the module stays
// silent to it and then sends a report nobody knows, which ends the wait as a
// failure at once (a silent module would keep it waiting for 15 s).
class ModuleFault {
public:
    ModuleFault(sim::ModuleHost& module, std::size_t total)
        : thread_([&module, total] {
              const auto limit = std::chrono::seconds(30 * test::kSlowdown);
              if (!module.waitForReports(total, limit)) return;
              module.setMuted(true);
              if (!module.waitForReports(total + 1, limit)) return;
              std::vector<std::uint8_t> unknown(37, 0);
              unknown[0] = 0x55;
              module.sendReport(unknown);
          }) {}
    ~ModuleFault() { thread_.join(); }
    ModuleFault(const ModuleFault&) = delete;
    ModuleFault& operator=(const ModuleFault&) = delete;

private:
    std::thread thread_;
};

class ZelburnProcess : public ::testing::Test {
protected:
    void startModule(Mode mode) {
        module = std::make_unique<sim::ModuleHost>(root.path(), mode);
        ASSERT_TRUE(module->ok()) << module->error();
    }
    ProgramRun zelburn(const std::vector<std::string>& arguments) {
        return burn_test::runZelburn(work.path(), root.path(), arguments);
    }
    std::string inWork(const std::string& name) const { return work.file(name); }

    // Whether any report with one of these ids reached the module.
    bool received(std::initializer_list<std::uint8_t> ids) {
        for (const auto& report : module->history(module->reportsReceived())) {
            if (!report.empty() && std::find(ids.begin(), ids.end(), report[0]) != ids.end()) return true;
        }
        return false;
    }
    bool receivedTransfer() {
        return received({HID_REPORT_ERASE_MEMORY, HID_REPORT_READ_MEMORY, HID_REPORT_WRITE_MEMORY});
    }
    // An application at 0x2000 that a slip must not destroy.
    void installApplication() { ASSERT_TRUE(module->poke(Memory::Flash, 0x2000, application)); }
    bool applicationIntact() { return module->peek(Memory::Flash, 0x2000, application.size()) == application; }

    test::TempDir root;
    test::TempDir work;
    std::unique_ptr<sim::ModuleHost> module;
    const std::vector<std::uint8_t> application = pattern(0x100, 3);
};

// A file that cannot be programmed is refused whole before the module is even
// opened: missing, a folder, or damaged anywhere, for flash and both EEPROMs.
TEST_F(ZelburnProcess, ADamagedFileSendsNothingToAnyMemory) {
    std::filesystem::create_directory(inWork("somedir"));
    struct Target {
        const char* name;
        Mode mode;
        std::vector<std::string> options;
        std::uint32_t start;
        Memory memory;
    };
    const Target targets[] = {
        {"flash", Mode::Flasher, {}, 0x2000, Memory::Flash},
        {"internal EEPROM", Mode::Keyboard, {"--eeprom", "internal"}, 0, Memory::InternalEeprom},
        {"external EEPROM", Mode::Keyboard, {"--eeprom", "external"}, 0, Memory::ExternalEeprom},
    };
    for (const Target& target : targets) {
        module.reset();
        startModule(target.mode);
        const std::vector<std::uint8_t> before = pattern(0x80, 5);
        ASSERT_TRUE(module->poke(target.memory, target.start, before));
        std::vector<burn_test::FileDamage> damages = burn_test::damagedFiles(target.start);
        for (const burn_test::FileDamage& damage : damages) {
            SCOPED_TRACE(std::string(damage.name) + " into " + target.name);
            writeFile(inWork("bad.hex"), damage.text);
            std::vector<std::string> arguments{"write", "bad.hex"};
            arguments.insert(arguments.end(), target.options.begin(), target.options.end());
            ProgramRun run = zelburn(arguments);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find(damage.says), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("; nothing written\n"), std::string::npos) << run.output;
        }
        for (const char* name : {"typo.hex", "somedir"}) {
            ProgramRun run = zelburn({"write", name});
            EXPECT_EQ(run.status, 1) << name << ": " << run.output;
            EXPECT_NE(run.output.find(std::string("zelburn: File ") + name + " could not be opened; nothing written"),
                      std::string::npos)
                << run.output;
        }
        EXPECT_EQ(module->reportsReceived(), 0u);
        EXPECT_EQ(module->peek(target.memory, target.start, before.size()), before);
    }
}

// A file's bytes reach the terminal with their control bytes spelled out.
TEST_F(ZelburnProcess, ABadLineIsQuotedWithItsControlBytesSpelledOut) {
    startModule(Mode::Flasher);
    writeFile(inWork("escape.hex"), ":020010000102EC\x1b[2J\a\n" + patternHex(0x2000, 0x40));
    ProgramRun run = zelburn({"write", "escape.hex"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("   >>:020010000102EC\\x1b[2J\\x07\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find_first_of("\x1b\a"), std::string::npos) << run.output;
}

// A read that fails replaces nothing: the old file stays, the partial dump is kept beside it.
TEST_F(ZelburnProcess, AFailedReadKeepsTheOldFileAndThePartialDump) {
    startModule(Mode::Flasher);
    writeFile(inWork("fw.hex"), patternHex(0x2000, 0x40));
    const std::string before = readFile(inWork("fw.hex"));
    ModuleFault fault(*module, 200);  // in the middle of the 768 read requests
    ProgramRun run = zelburn({"read", "fw.hex"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("ERROR: Memory read 1"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(inWork("fw.hex")), before);
    std::string partial = readFile(inWork("fw.hex.partial"));
    EXPECT_TRUE(partial.ends_with("ERROR: device responded with 1\r\n"))
        << partial.substr(partial.size() > 80 ? partial.size() - 80 : 0);
    EXPECT_NE(run.output.find("The incomplete read is kept in fw.hex.partial"), std::string::npos) << run.output;
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work.path())) ++files;
    EXPECT_EQ(files, 2);  // no staged file left behind
}

// Unplugged in the middle, a write and a read end within a second of the loss
// (not after the 15 s reply limit) and say that the module went away; the
// read's partial file ends saying so too.
TEST_F(ZelburnProcess, AnUnpluggedModuleEndsAWriteOrAReadWithinASecond) {
    writeFile(inWork("fw.hex"), patternHex(0x2000, 0x6000));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {"write", {"write", "fw.hex"}, "ERROR: File write: the module went away\n"},
        {"read", {"read", "out.hex"}, "ERROR: Memory read: the module went away\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module.reset();
        startModule(Mode::Flasher);
        // The module vanishes the moment the 100th request arrives, unanswered;
        // the test sees the loss at that moment or a little later.
        ASSERT_TRUE(module->unplugAfter(100));
        std::atomic<bool> unplugged{false};
        std::chrono::steady_clock::time_point unpluggedAt;
        std::thread unplug([&] {
            unplugged = module->waitForReports(100, std::chrono::seconds(30) * test::kSlowdown);
            unpluggedAt = std::chrono::steady_clock::now();
        });
        ProgramRun run = zelburn(c.arguments);
        auto ended = std::chrono::steady_clock::now();
        unplug.join();
        ASSERT_TRUE(unplugged) << run.output;
        EXPECT_LT(ended - unpluggedAt, std::chrono::seconds(1) * test::kSlowdown);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    EXPECT_TRUE(readFile(inWork("out.hex.partial")).ends_with("\r\nERROR: the module went away\r\n"));
}

// compare reads the module into a file of its own and writes dumps only when asked.
TEST_F(ZelburnProcess, CompareNeverWritesOverFilesOfTheCurrentFolder) {
    startModule(Mode::Flasher);
    installApplication();
    std::vector<std::uint8_t> mine = application;
    mine[0x10] ^= 0xFF;
    std::string records;
    for (std::size_t at = 0; at < mine.size(); at += 16) {
        records += burn_test::hexRecord(static_cast<std::uint16_t>(0x2000 + at),
                                        std::vector<std::uint8_t>(mine.begin() + at, mine.begin() + at + 16));
    }
    writeFile(inWork("read.tmp"), records + burn_test::hexEnd());
    writeFile(inWork("f1.txt"), "my notes");
    const std::string before = readFile(inWork("read.tmp"));

    ProgramRun run = zelburn({"compare", "read.tmp", "--to", "x2100"});
    EXPECT_EQ(run.status, 1) << run.output;
    char difference[40];
    std::snprintf(difference, sizeof difference, "[00002010] %02X != %02X", application[0x10], mine[0x10]);
    EXPECT_NE(run.output.find(difference), std::string::npos) << run.output;
    EXPECT_EQ(readFile(inWork("read.tmp")), before);
    EXPECT_EQ(readFile(inWork("f1.txt")), "my notes");
    EXPECT_FALSE(std::filesystem::exists(inWork("f2.txt")));

    ProgramRun dumped = zelburn({"compare", "read.tmp", "--to", "x2100", "--dump"});
    EXPECT_EQ(dumped.status, 1) << dumped.output;
    EXPECT_TRUE(readFile(inWork("f2.txt")).starts_with("read.tmp\r\n\r\n00000000: FFFF"));
    EXPECT_EQ(readFile(inWork("read.tmp")), before);
}

// Numbers the command line cannot take, and ranges it refuses, end with exit 2
// naming the option, before any transfer report.
TEST_F(ZelburnProcess, BadNumbersAndRangesAreUsageErrorsBeforeAnyTransfer) {
    startModule(Mode::Flasher);
    installApplication();
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // Judged from the command line alone: the module is never opened.
    const Case beforeOpening[] = {
        {{"wirte", "fw.hex"}, "zelburn: unknown command: wirte"},
        {{"read", "out.hex", "--from", "0x2000junk"}, "--from takes an address"},
        {{"erase", "--to", "20OO"}, "--to takes an address"},
        {{"read", "out.hex", "--from", ""}, "--from takes an address"},
        {{"-tout", "forever", "switch"}, "-tout takes milliseconds from 0 to 600000"},
        {{"-port", "70000", "info"}, "-port takes a TCP port from 1 to 65535"},
        {{"-vendor", "4d8h", "info"}, "-vendor takes a hexadecimal vendor id"},
        {{"erase", "--from", "x8000", "--to", "0x2000"}, "the range --from x8000 --to x2000 is empty"},
        {{"compare", "fw.hex", "--to", "xFFFFFFFF"}, "--to xFFFFFFFF is beyond the limit"},
        {{"read", "out.hex", "--to", "16777217"}, "read and compare end at x1000000 (16 MiB) at most"},
    };
    // A bound left out takes the mode's default: judged once the module is open.
    const Case afterOpening[] = {
        {{"read", "out.hex", "--from", "x8000"}, "the range --from x8000 --to x8000 is empty"},
        {{"compare", "fw.hex", "--to", "x1000"}, "the range --from x2000 --to x1000 is empty"},
    };
    auto check = [this](const Case& each) {
        ProgramRun run = zelburn(each.arguments);
        EXPECT_EQ(run.status, 2) << each.says << ": " << run.output;
        EXPECT_NE(run.output.find(each.says), std::string::npos) << run.output;
    };
    for (const Case& each : beforeOpening) check(each);
    EXPECT_EQ(module->reportsReceived(), 0u);
    for (const Case& each : afterOpening) check(each);
    EXPECT_FALSE(receivedTransfer());
    EXPECT_FALSE(std::filesystem::exists(inWork("out.hex")));
    EXPECT_TRUE(applicationIntact());

    ProgramRun hexadecimal = zelburn({"read", "out.hex", "--from", "0x2000", "--to", "0x2040"});
    EXPECT_EQ(hexadecimal.status, 0) << hexadecimal.output;
    EXPECT_NE(readFile(inWork("out.hex")).find(":20200000"), std::string::npos);
}

// An option for the other mode would reach the wrong memory: refused, naming the mode.
TEST_F(ZelburnProcess, OptionsOfTheOtherModeAreRefusedNamingTheMode) {
    startModule(Mode::Flasher);
    installApplication();
    writeFile(inWork("ee.hex"), patternHex(0x2000, 0x40));
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"write", "ee.hex", "--eeprom", "external"},
             {"read", "out.hex", "--eeprom", "internal"},
             {"compare", "ee.hex", "--eeprom", "external"}}) {
        ProgramRun run = zelburn(arguments);
        EXPECT_EQ(run.status, 2) << arguments[0] << ": " << run.output;
        EXPECT_NE(run.output.find("--eeprom: the module is in flasher mode"), std::string::npos) << run.output;
    }
    EXPECT_FALSE(receivedTransfer());
    EXPECT_TRUE(applicationIntact());

    module.reset();
    startModule(Mode::Keyboard);
    ProgramRun run = zelburn({"write", "ee.hex", "--no-limit"});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("--no-limit: the module is in keyboard mode"), std::string::npos) << run.output;
    EXPECT_FALSE(received({OUT_REPORT_EXT_EE_WRITE, OUT_REPORT_INT_EE_WRITE}));
}

// -manuf and -vendor reach the module search: a module that does not match is not found.
TEST_F(ZelburnProcess, ManufacturerAndVendorChooseTheModule) {
    startModule(Mode::Flasher);
    EXPECT_EQ(zelburn({"-manuf", "SOMEONE ELSE", "info"}).status, 3);
    EXPECT_EQ(zelburn({"-vendor", "4d9", "info"}).status, 3);
    ProgramRun found = zelburn({"-manuf", "ORVANT INC", "-vendor", "0x04d8", "info"});
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find("mode: flasher"), std::string::npos);
}

// A verify that finds other bytes than the file's fails with exit 1 and lists them.
// The file is read once for both the write and the verify.
TEST_F(ZelburnProcess, VerifyMismatchExitsOne) {
    // The internal EEPROM holds 256 bytes: a 512-byte file wraps and its first half reads back changed.
    startModule(Mode::Keyboard);
    writeFile(inWork("big.hex"), burn_test::patternRecords(0, 0x100, 0) + burn_test::patternRecords(0x100, 0x100, 1) +
                                     burn_test::hexEnd());
    ProgramRun mismatch = zelburn({"write", "big.hex", "--verify"});
    EXPECT_EQ(mismatch.status, 1) << mismatch.output;
    const std::string opened = "File big.hex opened: ";
    std::size_t first = mismatch.output.find(opened);
    EXPECT_NE(first, std::string::npos) << mismatch.output;
    EXPECT_EQ(mismatch.output.find(opened, first + 1), std::string::npos) << mismatch.output;
    EXPECT_NE(mismatch.output.find("Verify failed"), std::string::npos) << mismatch.output;
    EXPECT_NE(mismatch.output.find("[00000000] 00 != 01"), std::string::npos) << mismatch.output;
}

}  // namespace
}  // namespace zel
