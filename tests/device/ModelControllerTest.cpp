/*
 * Drives the real controller, port and memory transfer against the virtual module and checks both
 * ends: the reports the module received, and the memory, files, log and client lines that result.
 * Each test calls open() first, which builds the chain and sets the mark from which later reports
 * are counted. Transfers go through hex files in a temporary folder, and HexImage::load turns
 * these back into bytes for the comparison. Direct access to the module's memory with peek and
 * poke keeps the expected data independent of the transfer under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "device/ModelFixture.h"
#include "hex/HexImage.h"

namespace zel {
namespace {

using namespace test;

// Each byte depends on its address alone, so data made piece by piece equals data made in one go:
// pattern(0x2010, 16) is bytes 16 to 31 of pattern(0x2000, 0x6000). From 0x2000 the bytes run 1,
// 14, 27 and so on, cut to eight bits.
Bytes pattern(std::uint32_t address, std::size_t count) {
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) data.push_back(static_cast<std::uint8_t>((address + i) * 13 + 1));
    return data;
}

// 24 KiB of program data from 0x2000 in 16-byte records.
std::string programFile(const TempFolder& folder) {
    // A type 4 record sets the upper 16 address bits, here to zero, because data records carry
    // only the lower 16.
    std::string text = hexRecord(4, 0, {0, 0}) + "\r\n";
    // This gives 0x6000 / 16 = 1536 records, the last one at 0x7FF0.
    for (std::uint32_t address = 0x2000; address < 0x8000; address += 16) {
        text += hexRecord(0, static_cast<std::uint16_t>(address), pattern(address, 16)) + "\r\n";
    }
    std::string path = folder.file("program.hex");
    writeWholeFile(path, text + ":00000001FF");
    return path;
}

// The address follows the report id with its low byte first: F2 40 20 00 gives 0x2040.
std::uint32_t address24(const Bytes& report) { return report[1] | (report[2] << 8) | (report[3] << 16); }

class ModelControllerTest : public ModelFixture {
protected:
    TempFolder files;
};

TEST_F(ModelControllerTest, TheOpenSequenceReachesTheModule) {
    open(sim::Mode::Keyboard);
    std::vector<Bytes> sent = module->history(6);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], padded({0x81, 0}, 24));
    EXPECT_EQ(sent[3], padded({0x92, 22}, 24));
    sim::ModuleState state = module->state();
    EXPECT_EQ(std::string(state.rows[0].begin(), state.rows[0].end()), "    ZEL-COR-2x20    ");
    EXPECT_EQ(std::string(state.rows[1].begin(), state.rows[1].end()), "   orvant.example   ");
    EXPECT_EQ(state.lcdControl, 4);
    EXPECT_EQ(state.backlight, 1);

    // The second open() replaces the module too, so its history starts empty. Asking for up to 100
    // reports and getting exactly five shows that nothing else was sent.
    open(sim::Mode::Flasher);
    EXPECT_EQ(module->history(100), std::vector<Bytes>(5, padded({0xF1}, 37)));
}

TEST_F(ModelControllerTest, TwentyFourKilobytesOfFlashAreErasedWrittenAndReadBackEqual) {
    open(sim::Mode::Flasher);
    std::string path = programFile(files);
    ASSERT_TRUE(transfer->writeHexFile(0, MemoryType::Flash, path));

    // Fetched before the read-back below, so that the window holds the reports of the write alone.
    std::vector<Bytes> sent = reportsSinceMark();
    std::vector<std::uint32_t> erased;
    std::size_t writes = 0;
    for (const Bytes& report : sent) {
        if (report[0] == 0xF2) erased.push_back(address24(report));
        if (report[0] == 0xF4) ++writes;
    }
    std::vector<std::uint32_t> expectedErases;
    // One erase for every 64 bytes, 0x2000 to 0x7FC0, makes 384; the closing one makes 385.
    for (std::uint32_t address = 0x2000; address < 0x8000; address += 64) expectedErases.push_back(address);
    expectedErases.push_back(0x7FF0);  // the closing erase repeats the last record's address
    EXPECT_EQ(erased, expectedErases);
    EXPECT_EQ(writes, 0x6000u / 16);
    EXPECT_EQ(module->peek(sim::Memory::Flash, 0x2000, 0x6000), pattern(0x2000, 0x6000));

    std::string readBack = files.file("read.hex");
    ASSERT_TRUE(transfer->readToHexFile(0, MemoryType::Flash, readBack, 0x2000, 0x8000));
    // Both images start zeroed, so addresses that neither file sets compare equal.
    std::vector<std::uint8_t> written(0x8000), read(0x8000);
    ASSERT_TRUE(HexImage::load(written, path));
    ASSERT_TRUE(HexImage::load(read, readBack));
    EXPECT_EQ(read, written);
}

// open() returns once the module has received the version queries, not once their answers are
// back. The read must therefore follow without a pause, or the late answers would be gone before
// it starts. Five rounds give the race several chances to show.
TEST_F(ModelControllerTest, ATransferRightAfterTheOpenIsNotMisledByTheVersionAnswers) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // The module answers after 10 ms: the five version answers are still on their way.
        open(sim::Mode::Flasher, fastTiming(), 10000);
        std::string path = files.file("boot.hex");
        ASSERT_TRUE(transfer->readToHexFile(0, MemoryType::Flash, path, 0x0000, 0x0100));
        std::vector<std::uint8_t> image(0x100);
        ASSERT_TRUE(HexImage::load(image, path));
        EXPECT_EQ(image, module->peek(sim::Memory::Flash, 0, 0x100));
    }
}

TEST_F(ModelControllerTest, KeysDuringAFlashReadReachTheClientsAndLeaveTheDataIntact) {
    open(sim::Mode::Keyboard);
    std::vector<std::uint8_t> screens(256);
    // The factor 3 is odd, so all 256 bytes differ and a misplaced or repeated piece shows up in
    // the comparison.
    for (std::size_t i = 0; i < screens.size(); ++i) screens[i] = static_cast<std::uint8_t>(i * 3);
    ASSERT_TRUE(module->poke(sim::Memory::ExternalEeprom, 0, screens));

    std::string path = files.file("dump.hex");
    // Written by the reading thread and looked at only after join(), so it needs no lock.
    bool readOk = false;
    std::thread reading([&] { readOk = transfer->readToHexFile(1, MemoryType::ExternalEeprom, path, 0, 240); });
    ASSERT_TRUE(module->waitForReports(marked + 3, std::chrono::seconds(5)));  // the read is under way
    // Keys 1 to 20 are x01 to x14 in the notifications checked below.
    for (std::uint8_t key = 1; key <= 20; ++key) EXPECT_TRUE(module->sendKey(key, 0x40));
    reading.join();

    EXPECT_TRUE(readOk);
    std::vector<std::uint8_t> image(240);
    ASSERT_TRUE(HexImage::load(image, path));
    EXPECT_EQ(image, Bytes(screens.begin(), screens.begin() + 240));
    // The end of the read does not say that the last key has reached the clients, hence a wait of
    // its own.
    ASSERT_TRUE(clients.waitForLines(20));
    EXPECT_EQ(clients.lines().front(), "notify key x01 x40");
    EXPECT_EQ(clients.lines().back(), "notify key x14 x40");
}

TEST_F(ModelControllerTest, TheModuleRefusesTheBootBlockAndTheWriteFailsAfterItsTimeOut) {
    open(sim::Mode::Flasher);
    std::string path = files.file("boot.hex");
    writeWholeFile(path, hexRecord(0, 0x1000, pattern(0x1000, 16)) + "\r\n:00000001FF");
    LogCapture log(2);
    // With the erase refused, the write gives up when the reply limit of 300 ms from fastTiming()
    // runs out.
    EXPECT_FALSE(transfer->writeHexFile(0, MemoryType::Flash, path));
    // The module answers the erase with "Block readonly", which ends no wait.
    EXPECT_EQ(log.count("Block readonly\n"), 1);
    EXPECT_EQ(progress.last(), (ProgressEvent{0, ProgressCode::Failed, 2, -1}));
}

}  // namespace
}  // namespace zel
