/*
 * Tests writing HEX files to a module's memories, reading memories into HEX files, and erasing
 * flash, all against a scripted module. A test opens the module in a mode, runs one transfer, and
 * then compares the requests the module got, the memory contents, the log text and the progress
 * events. Scripts are set after open, and a script decides per request which reports come back,
 * with an empty list for silence. Loops that keep the module open between cases clear its recorded
 * requests themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/ControllerTestKit.h"
#include "device/DeviceController.h"
#include "device/FakeModuleFixture.h"
#include "hex/HexImage.h"

namespace zel {
namespace {

using namespace test;

// Passed as the first argument of the transfers; the progress events are expected to carry it back
// as their first value.
constexpr std::uint8_t kLoud = 0;

// The value depends on the address, so data that lands in the wrong place shows up. At 0x2000 the
// bytes start 0x03, 0x0A, 0x11. Neighbouring pieces join up: five records of 16 bytes from 0x2000
// equal pattern(0x2000, 0x50). The values repeat after 256 bytes.
Bytes pattern(std::uint32_t address, std::size_t count) {
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) data.push_back(static_cast<std::uint8_t>((address + i) * 7 + 3));
    return data;
}

// A HEX file: an opening linear address record, the given lines, and the end record.
std::string hexFile(const std::vector<std::string>& records) {
    // The opening record sets the upper address half to 0, so the 16-bit addresses of the records
    // that follow are absolute until another such record comes.
    std::string text = hexRecord(4, 0, {0, 0}) + "\r\n";
    for (const auto& record : records) text += record + "\r\n";
    return text + ":00000001FF";
}

std::string dataRecord(std::uint16_t address, std::size_t length) {
    return hexRecord(0, address, pattern(address, length));
}

// Flash requests carry a 24-bit address, low byte first: F2 00 20 00 gives 0x2000.
std::uint32_t addressOf(const Bytes& request) { return request[1] | (request[2] << 8) | (request[3] << 16); }

// The ids and addresses of the memory requests, as "f2:2000" and the like.
std::vector<std::string> memoryRequests(const std::vector<Bytes>& requests) {
    std::vector<std::string> found;
    for (const auto& request : requests) {
        char text[32];
        // Ids from 0xF0 up are the flash requests with three address bytes; the EEPROM requests
        // have two, and their third byte is already the length. So A4 28 00 05 becomes "a4:28",
        // with the 5 left out.
        bool flash = request[0] >= 0xF0;
        std::snprintf(text, sizeof text, "%x:%x", request[0],
                      flash ? addressOf(request) : static_cast<unsigned>(request[1] | (request[2] << 8)));
        found.push_back(text);
    }
    return found;
}

// Adds a folder and an input file to the module fixture. writeFile uses the same path each time,
// so a test has one input file at a time, and cases that need different contents must write them
// just before use.
class MemoryTransferTest : public FakeModuleFixture {
protected:
    std::string writeFile(const std::string& text) {
        std::string path = folder.file("in.hex");
        writeWholeFile(path, text);
        return path;
    }

    TempFolder folder;
};

// ---- writeHexFile ----

TEST_F(MemoryTransferTest, FlashIsErasedIn64ByteStepsThenWrittenAndVerified) {
    open(kFlasherMode);
    std::string path = writeFile(hexFile({dataRecord(0x2000, 16), dataRecord(0x2010, 16), dataRecord(0x2020, 16),
                                          dataRecord(0x2030, 16), dataRecord(0x2040, 16)}));
    // Threshold 1 lets the lines about single steps through, which are counted below.
    LogCapture log(1);
    EXPECT_TRUE(transfer->writeHexFile(kLoud, MemoryType::Flash, path));

    // The 80 bytes from 0x2000 to 0x204F touch two 64-byte steps, 0x2000 and 0x2040. A closing
    // erase at the address of the last record follows, here 0x2040 again, and only then the first
    // write: an erase after a write could wipe fresh data.
    EXPECT_EQ(memoryRequests(requestsBeforeSentinel()),
              (std::vector<std::string>{"f2:2000", "f2:2040", "f2:2040", "f4:2000", "f4:2010", "f4:2020", "f4:2030",
                                        "f4:2040"}));
    EXPECT_EQ(log.count(" jump: addr: "), 3);
    EXPECT_EQ(log.count("erase: addr: 2040 (16)\n"), 2);  // the step, and the closing erase
    EXPECT_EQ(log.count("write: addr: "), 5);
    EXPECT_EQ(log.count("Writing file succesfull: 0 (type=0)\n"), 1);
    EXPECT_EQ(Bytes(memory.flash.begin() + 0x2000, memory.flash.begin() + 0x2050), pattern(0x2000, 0x50));
    // In the final events the third value is 2 for a write; the erase tests expect 1 there and the
    // read tests 3. The fourth value is the result code.
    EXPECT_EQ(progress.last(), (ProgressEvent{kLoud, ProgressCode::Done, 2, 0}));
    // The numbering does not start again at 1 for the writes: the five records count from 3 to 7,
    // after the two erase steps.
    EXPECT_EQ(progress.steps(ProgressCode::Writing), (std::vector<int>{3, 4, 5, 6, 7}));
}

TEST_F(MemoryTransferTest, ALimitEndsBothPassesAtAFarRecord) {
    open(kFlasherMode);
    // Program data at 0x2000, then a record at 0x300000 that lies beyond the limit.
    std::string path = writeFile(hexFile({dataRecord(0x2000, 16), hexRecord(4, 0, {0x00, 0x30}),
                                          dataRecord(0x0000, 16)}));
    LogCapture log(1);
    EXPECT_TRUE(transfer->writeHexFile(kLoud, MemoryType::Flash, path, 0xF000));

    // 0xEFC0 is the limit 0xF000 less one step of 64 bytes. The far record draws the erase up to
    // there and no further, and the write pass stops before sending it.
    EXPECT_EQ(memoryRequests(requestsBeforeSentinel()),
              (std::vector<std::string>{"f2:2000", "f2:efc0", "f2:efc0", "f4:2000"}));
    EXPECT_EQ(log.count("erase: end reached 1(300000)\n"), 1);
    EXPECT_EQ(log.count("write: jump1: 300000 \n"), 1);
}

TEST_F(MemoryTransferTest, ARecordReachingTheLimitIsWrittenWholeAsTheLast) {
    open(kFlasherMode);
    // The second record ends exactly at the limit, 0xEFF0 + 16 = 0xF000, and is still written in
    // full. The third starts at the limit and must not go out.
    std::string path = writeFile(hexFile({dataRecord(0xEFE0, 16), dataRecord(0xEFF0, 16), dataRecord(0xF000, 16)}));
    LogCapture log(1);
    EXPECT_TRUE(transfer->writeHexFile(kLoud, MemoryType::Flash, path, 0xF000));

    // The first record at 0xEFE0 already lies above the last erase step 0xEFC0, so the erase falls
    // back to that step, whose 64 bytes cover both written records.
    EXPECT_EQ(memoryRequests(requestsBeforeSentinel()),
              (std::vector<std::string>{"f2:efc0", "f2:efc0", "f4:efe0", "f4:eff0"}));
    EXPECT_EQ(log.count("erase: end reached 2(efe0 > efc0)\n"), 1);
    EXPECT_EQ(log.count("write: jump2: eff0 (len=16) \n"), 1);
    EXPECT_EQ(Bytes(memory.flash.begin() + 0xEFE0, memory.flash.begin() + 0xF000), pattern(0xEFE0, 32));
}

TEST_F(MemoryTransferTest, RecordsLongerThanOneReportAreSplitAndEachPieceVerified) {
    open(kFlasherMode);
    std::string path = writeFile(hexFile({dataRecord(0x2000, 80)}));
    EXPECT_TRUE(transfer->writeHexFile(kLoud, MemoryType::Flash, path));
    std::vector<Bytes> sent = requestsBeforeSentinel();
    // 80 bytes split into 32 + 32 + 16, at 0x2000, 0x2020 and 0x2040. The three erases take the
    // places 0 to 2, so the writes are sent[3] to sent[5], and byte 4 of each is its data length.
    EXPECT_EQ(memoryRequests(sent), (std::vector<std::string>{"f2:2000", "f2:2040", "f2:2040", "f4:2000",
                                                              "f4:2020", "f4:2040"}));
    EXPECT_EQ(sent[3][4], 32);
    EXPECT_EQ(sent[5][4], 16);
    EXPECT_EQ(Bytes(memory.flash.begin() + 0x2000, memory.flash.begin() + 0x2050), pattern(0x2000, 80));
}

TEST_F(MemoryTransferTest, EepromRecordsGoOutWithoutEraseInPiecesOf20) {
    open(kKeyboardMode);
    std::string path = writeFile(hexFile({dataRecord(0x0000, 45), dataRecord(0x0080, 3)}));
    EXPECT_TRUE(transfer->writeHexFile(kLoud, MemoryType::InternalEeprom, path));
    std::vector<Bytes> sent = requestsBeforeSentinel();
    // 45 bytes split into 20 + 20 + 5, at 0, 0x14 and 0x28. The next record starts a request of
    // its own at 0x80; pieces are not joined across records.
    EXPECT_EQ(memoryRequests(sent), (std::vector<std::string>{"a4:0", "a4:14", "a4:28", "a4:80"}));
    Bytes third = {0xA4, 40, 0, 5};
    for (std::uint8_t byte : pattern(40, 5)) third.push_back(byte);
    // An EEPROM report is 24 bytes here: id, two address bytes, length and room for 20 data bytes.
    // The 5 bytes of this piece are followed by padding.
    EXPECT_EQ(sent[2], padded(third, 24));
    EXPECT_EQ(Bytes(memory.internalEeprom.begin(), memory.internalEeprom.begin() + 45), pattern(0, 45));
}

TEST_F(MemoryTransferTest, AFlashFileWithoutDataRecordsErasesAndWritesNothing) {
    open(kFlasherMode);
    std::string path = writeFile(hexFile({}));
    LogCapture log;
    EXPECT_TRUE(transfer->writeHexFile(kLoud, MemoryType::Flash, path));
    // Without a data record there is no last address either, so even the closing erase is left
    // out, and the transfer still counts as a success.
    EXPECT_TRUE(requestsBeforeSentinel().empty());
    EXPECT_EQ(log.text(), "Writing file succesfull: 0 (type=0)\n");
}

// One way for the module to fail during a flash write. The script gets each request and returns
// the reports to send back, an empty list meaning silence. erases is a counter that a script may
// keep across the requests of its case, and code is the result expected in the log and in the
// final event.
struct FlashFault {
    const char* name;
    std::function<std::vector<Bytes>(FakeMemory&, const Bytes&, int& erases)> script;
    std::vector<std::string> records;
    int code;
};

TEST_F(MemoryTransferTest, EveryFlashFaultGivesItsCodeAndTheRecoveryErase) {
    const std::vector<std::string> oneRecord = {dataRecord(0x2000, 16)};
    auto normal = [](FakeMemory& memory, const Bytes& request, int&) { return memory.answer(request); };
    const FlashFault faults[] = {
        {"erase never answered",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             return request[0] == 0xF2 ? std::vector<Bytes>{} : normal(memory, request, erases);
         },
         oneRecord, -1},
        {"closing erase never answered",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             // One record at 0x2000 causes one step erase and then the closing one, so the second
             // erase request is the one to leave unanswered. The recovery erase would be the third
             // and is answered again. The closing erase has its own code, -3, where a failed step
             // gives -1.
             if (request[0] == 0xF2 && ++erases == 2) return std::vector<Bytes>{};
             return normal(memory, request, erases);
         },
         oneRecord, -3},
        {"last data byte answered wrong",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             auto answers = normal(memory, request, erases);
             // The answer repeats id, three address bytes and length before the data, so index 5 +
             // 15 is the last of the 16 data bytes. One flipped bit there shows that the
             // comparison runs to the very end.
             if (request[0] == 0xF4) answers[0][5 + 15] ^= 0x01;
             return answers;
         },
         oneRecord, -3},
        {"write never answered",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             return request[0] == 0xF4 ? std::vector<Bytes>{} : normal(memory, request, erases);
         },
         oneRecord, -14},
        {"write refused with an error report",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             return request[0] == 0xF4 ? std::vector<Bytes>{{0x02}} : normal(memory, request, erases);
         },
         oneRecord, -14},
        {"erase answered by an unknown report",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             // A report that fits no request gives the positive code 1, as opposed to the negative
             // codes for silence and failed checks.
             return request[0] == 0xF2 ? std::vector<Bytes>{{0x04}} : normal(memory, request, erases);
         },
         oneRecord, 1},
        {"write answered by an unknown report",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             return request[0] == 0xF4 ? std::vector<Bytes>{{0x00, 9}} : normal(memory, request, erases);
         },
         oneRecord, 1},
        {"write answered only by the report of another request",
         [&](FakeMemory& memory, const Bytes& request, int& erases) {
             // Both ids differ from the awaited 0xF4, yet the code is that of a missing answer,
             // -14, not the 1 of an unknown report: such reports are passed over and the wait goes
             // on until its time is up.
             return request[0] == 0xF4 ? std::vector<Bytes>{{0xF1, 1, 0}, {0xFF, 9}} : normal(memory, request, erases);
         },
         oneRecord, -14},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        open(kFlasherMode);  // afresh: a late answer to the recovery erase must not meet the next case
        // A fresh counter for each case, since the closing-erase script relies on counting from 0.
        int erases = 0;
        module->setScript([&](const Bytes& request) { return fault.script(memory, request, erases); });
        std::string path = writeFile(hexFile(fault.records));
        LogCapture log;

        EXPECT_FALSE(transfer->writeHexFile(kLoud, MemoryType::Flash, path));

        EXPECT_EQ(progress.last(), (ProgressEvent{kLoud, ProgressCode::Failed, 2, fault.code}));
        EXPECT_EQ(log.count("Error occured writing file: " + std::to_string(fault.code) +
                            " > ERASING address x2000\n"),
                  1);
        std::vector<Bytes> sent = requestsBeforeSentinel();
        ASSERT_FALSE(sent.empty());
        // Whatever failed, the last request has to be an erase of 0x2000, the first address of the
        // file. A flash report is 37 bytes: id, three address bytes, length and 32 data bytes.
        EXPECT_EQ(sent.back(), padded({0xF2, 0x00, 0x20, 0x00}, 37));
    }
}

// A damaged file is found whole before the first report: nothing is sent to
// any memory, not even the recovery erase, and the log names the line.
TEST_F(MemoryTransferTest, ADamagedFileSendsNothingToAnyMemory) {
    struct Damage {
        const char* name;
        // A function, not a path, because writeFile reuses one file name: made in advance, each
        // input would overwrite the one before it.
        std::function<std::string()> file;
        int flashCode;
        int eepromCode;
        std::string problem;
    };
    const Damage damages[] = {
        {"missing file", [&] { return folder.file("missing.hex"); }, -100, -100,
         "File " + folder.file("missing.hex") + " could not be opened"},
        {"bad checksum in the last record",
         [&] { return writeFile(hexFile({dataRecord(0, 16), dataRecord(0x10, 16), hexRecord(0, 0x20, {1, 2}, 1)})); },
         -2, -15, "Invalid checksum at line 4: db!=dc"},
        {"cut short before its end record",
         [&] { return writeFile(hexRecord(0, 0, pattern(0, 16)) + "\r\n" + hexRecord(0, 0x10, pattern(0x10, 16))); },
         -2, -15, "Missing end record: the file ends after line 2"},
    };
    // A damaged file has different codes for flash (-2) and the EEPROMs (-15), while a file that
    // cannot be opened gives -100 for all three.
    for (MemoryType type : {MemoryType::Flash, MemoryType::InternalEeprom, MemoryType::ExternalEeprom}) {
        open(type == MemoryType::Flash ? kFlasherMode : kKeyboardMode);
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(damage.name) + ", type " + std::to_string(static_cast<int>(type)));
            // The module stays open for all damages of one memory type, so events and explanations
            // of the previous case must be dropped before whole lists are compared.
            progress.events.clear();
            progress.explanations.clear();
            int code = type == MemoryType::Flash ? damage.flashCode : damage.eepromCode;
            LogCapture log;
            EXPECT_FALSE(transfer->writeHexFile(kLoud, type, damage.file()));
            EXPECT_EQ(memoryRequests(requestsBeforeSentinel()), std::vector<std::string>{});
            EXPECT_EQ(log.text(),
                      damage.problem + "\nError occured writing file: " + std::to_string(code) + " (nothing written)\n");
            EXPECT_EQ(progress.explanations,
                      (std::vector<ProgressRecorder::Explanation>{{FailureCause::BadFile, damage.problem}}));
            EXPECT_EQ(progress.events, (std::vector<ProgressEvent>{{kLoud, ProgressCode::Failed, 2, code}}));
            module->clearRequests();
        }
    }
}

TEST_F(MemoryTransferTest, EepromFaultsGiveTheirCodesWithoutAnyErase) {
    struct Case {
        const char* name;
        bool answerWrites;
        bool corruptAnswer;
        std::vector<std::string> records;
        int code;
    } cases[] = {
        {"write never answered", false, false, {dataRecord(0, 4)}, -14},
        {"address answered wrong", true, true, {dataRecord(0, 4)}, -3},
    };
    open(kKeyboardMode);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module->setScript([&](const Bytes& request) {
            if (!c.answerWrites) return std::vector<Bytes>{};
            auto answers = memory.answer(request);
            // Byte 1 is the low address byte of the answer, turned from 0x00 into 0x40. The data
            // is right, but a wrong address must fail the check with the same -3 as wrong data.
            if (c.corruptAnswer && request[0] == 0xA2) answers[0][1] ^= 0x40;
            return answers;
        });
        std::string path = writeFile(hexFile(c.records));
        LogCapture log;
        EXPECT_FALSE(transfer->writeHexFile(1, MemoryType::ExternalEeprom, path));
        EXPECT_EQ(log.text(), "Error occured writing file: " + std::to_string(c.code) + " (type=1)\n");
        EXPECT_EQ(progress.last(), (ProgressEvent{1, ProgressCode::Failed, 2, c.code}));
        // Only write requests with the id 0xA2 may appear: a failed EEPROM write is not followed
        // by the recovery erase that flash gets.
        for (const auto& request : requestsBeforeSentinel()) EXPECT_EQ(request[0], 0xA2);
        module->clearRequests();
    }
}

TEST_F(MemoryTransferTest, MemoriesOutsideTheirModeAreRefusedSilently) {
    open(kKeyboardMode);
    std::string path = writeFile(hexFile({dataRecord(0x2000, 16)}));
    {
        // A higher threshold than in the other tests, so that the empty text also rules out the
        // more detailed lines.
        LogCapture log(3);
        EXPECT_FALSE(transfer->writeHexFile(kLoud, MemoryType::Flash, path));
        EXPECT_FALSE(transfer->readToHexFile(kLoud, MemoryType::Flash, folder.file("out.hex"), 0x2000, 0x2100));
        transfer->eraseRange(kLoud, 0x2000, 0x2100);
        // 7 stands for a value outside the memory types used here; it has to be turned down like a
        // memory in the wrong mode.
        EXPECT_FALSE(transfer->writeHexFile(kLoud, static_cast<MemoryType>(7), path));
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_TRUE(requestsBeforeSentinel().empty());
    EXPECT_TRUE(progress.events.empty());
    // The refusal has to come before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.hex")));
}

TEST_F(MemoryTransferTest, EepromIsRefusedInFlasherMode) {
    open(kFlasherMode);
    std::string path = writeFile(hexFile({dataRecord(0, 16)}));
    EXPECT_FALSE(transfer->writeHexFile(kLoud, MemoryType::InternalEeprom, path));
    EXPECT_FALSE(transfer->readToHexFile(kLoud, MemoryType::ExternalEeprom, folder.file("out.hex"), 0, 20));
    EXPECT_TRUE(requestsBeforeSentinel().empty());
    EXPECT_TRUE(progress.events.empty());
}

// ---- readToHexFile ----

TEST_F(MemoryTransferTest, AnEepromReadCoversWholeBlocksAndCountsStepsIn32Bytes) {
    open(kKeyboardMode);
    // Gives each of the 256 addresses a different value, so a swapped or shifted block cannot go
    // unnoticed.
    for (std::size_t i = 0; i < 256; ++i) memory.internalEeprom[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    std::string path = folder.file("dump.hex");
    LogCapture log;
    EXPECT_TRUE(transfer->readToHexFile(kLoud, MemoryType::InternalEeprom, path, 0, 235));

    std::vector<std::string> expected;
    // Twelve requests of 20 bytes, from "a3:0" to "a3:dc". The lambda is called on the spot to
    // print the address in hex without leading zeros, as memoryRequests does.
    for (int address = 0; address <= 220; address += 20) expected.push_back("a3:" + [&] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", address);
        return std::string(hex);
    }());
    std::vector<Bytes> sent = requestsBeforeSentinel();
    EXPECT_EQ(memoryRequests(sent), expected);
    EXPECT_EQ(sent[1], padded({0xA3, 20, 0, 20}, 24));
    // Each number is the block's address divided by 32, rounded down, plus 1: address 20 gives 1,
    // 40 gives 2, 100 gives 4 and 220 gives 7. That is why some numbers come twice.
    EXPECT_EQ(progress.steps(ProgressCode::Reading), (std::vector<int>{1, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 7}));
    EXPECT_EQ(progress.events.front(), (ProgressEvent{kLoud, ProgressCode::Reading, 7, 1}));
    EXPECT_EQ(progress.last(), (ProgressEvent{kLoud, ProgressCode::Done, 3, 0}));
    EXPECT_EQ(log.text(), "Reading succesfull: 0 (type=2)\n");

    // The last block starts at 220 and is stored whole, so the file reaches 240 although the end
    // asked for was 235.
    std::vector<std::uint8_t> image(240);
    ASSERT_TRUE(HexImage::load(image, path));
    EXPECT_EQ(image, Bytes(memory.internalEeprom.begin(), memory.internalEeprom.begin() + 240));
    std::string file = readWholeFile(path);
    EXPECT_EQ(file.substr(0, 17), ":020000040000FA\r\n");
    // The last 13 characters are a line end and the 11 of the end record; no line end follows it.
    EXPECT_EQ(file.substr(file.size() - 13), "\r\n:00000001FF");
}

TEST_F(MemoryTransferTest, AFlashReadAsksFor32BytesPerRequest) {
    open(kFlasherMode);
    std::string path = folder.file("flash.hex");
    EXPECT_TRUE(transfer->readToHexFile(kLoud, MemoryType::Flash, path, 0x2000, 0x2050));
    std::vector<Bytes> sent = requestsBeforeSentinel();
    // The range holds 80 bytes, so the third request is needed for the last 16.
    EXPECT_EQ(memoryRequests(sent), (std::vector<std::string>{"f3:2000", "f3:2020", "f3:2040"}));
    EXPECT_EQ(sent[0], padded({0xF3, 0x00, 0x20, 0x00, 32}, 37));
    EXPECT_EQ(progress.steps(ProgressCode::Reading), (std::vector<int>{1, 2, 3}));
}

TEST_F(MemoryTransferTest, ReadFaultsEndTheFileWithTheirErrorLine) {
    struct Case {
        const char* name;
        std::uint32_t start, end;
        bool fileInMissingFolder;
        Bytes thirdAnswer;  // empty: no answer
        int code;
        const char* fileEnd;  // nullptr: no file at all
    } cases[] = {
        {"empty range", 20, 20, false, {0x32}, -100, nullptr},
        {"file cannot be made", 0, 60, true, {0x32}, -1, nullptr},
        {"module stops answering", 0, 100, false, {}, -2, "\r\nERROR: timeout\r\n"},
        {"unknown report", 0, 100, false, {0x04}, 1, "\r\nERROR: device responded with 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(kKeyboardMode);
        int reads = 0;
        module->setScript([&](const Bytes& request) {
            // The first two reads are answered, so the file already holds two data records of 20
            // bytes when the third one fails.
            if (++reads != 3) return memory.answer(request);
            return c.thirdAnswer.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.thirdAnswer};
        });
        std::string path = c.fileInMissingFolder ? folder.file("missing/dump.hex") : folder.file("dump.hex");
        // The cases share one folder, so a dump left by an earlier case must go first, or the
        // check that no file exists could see the old one.
        std::filesystem::remove(path);
        LogCapture log;
        EXPECT_FALSE(transfer->readToHexFile(kLoud, MemoryType::InternalEeprom, path, c.start, c.end));
        EXPECT_EQ(log.count("Error occured reading: " + std::to_string(c.code) + " (type=2)\n"), 1);
        EXPECT_EQ(progress.last(), (ProgressEvent{kLoud, ProgressCode::Failed, 3, c.code}));
        if (c.fileEnd == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            std::string file = readWholeFile(path);
            EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4);  // opening, two records, the error line
            EXPECT_TRUE(file.ends_with(c.fileEnd)) << file;
            std::vector<std::uint8_t> image(100);
            EXPECT_FALSE(HexImage::load(image, path));  // such a file cannot be loaded again
        }
    }
}

// A module that goes away in the middle ends each transfer at once, well
// inside the 15 s reply limit, and the log, the listener and a read's file say why.
TEST_F(MemoryTransferTest, AModuleThatGoesAwayEndsEachTransferAtOnceAndSaysSo) {
    std::vector<std::string> records;
    // Sixteen records cover 0x000 to 0x0FF, which takes flash four step erases. The fourth request
    // of the flash case is thus still an erase, and its code is -1 and not the -14 of a write.
    for (std::uint16_t address = 0; address < 0x100; address += 16) records.push_back(dataRecord(address, 16));
    const std::string dump = folder.file("dump.hex");
    struct Case {
        const char* name;
        std::uint16_t mode;
        std::function<void()> run;
        std::string logLine;
    };
    const Case cases[] = {
        {"flash write", kFlasherMode,
         [&] { EXPECT_FALSE(transfer->writeHexFile(kLoud, MemoryType::Flash, writeFile(hexFile(records)))); },
         "Error occured writing file: -1 (type=0): the module went away\n"},
        {"EEPROM write", kKeyboardMode,
         [&] { EXPECT_FALSE(transfer->writeHexFile(kLoud, MemoryType::ExternalEeprom, writeFile(hexFile(records)))); },
         "Error occured writing file: -14 (type=1): the module went away\n"},
        {"read", kKeyboardMode,
         [&] { EXPECT_FALSE(transfer->readToHexFile(kLoud, MemoryType::InternalEeprom, dump, 0, 0x100)); },
         "Error occured reading: -2 (type=2): the module went away\n"},
        {"erase", kFlasherMode, [&] { transfer->eraseRange(kLoud, 0x2000, 0x4000); },
         "Error occured erasing: -1: the module went away\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // open comes before setScript, and the default timing replaces the fixture's own, so that
        // a quick end cannot be the work of a shortened limit.
        open(c.mode, DeviceController::Timing{});  // the full reply limit
        // The fourth memory request goes unanswered, and the module goes away.
        int requests = 0;
        module->setScript([&](const Bytes& request) {
            return ++requests >= 4 ? std::vector<Bytes>{} : memory.answer(request);
        });
        // The transfer blocks this thread, so the hang-up has to come from another. It waits for
        // the fourth request, which stays unanswered, and so strikes while the transfer is waiting
        // for a reply. The join comes before the checks, so that the thread is done with module
        // when the next case opens it afresh.
        std::thread unplug([&] {
            if (module->waitForRequests(4, std::chrono::seconds(10))) module->hangUp();
        });
        LogCapture log;
        auto started = std::chrono::steady_clock::now();
        c.run();
        auto took = std::chrono::steady_clock::now() - started;
        unplug.join();
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_EQ(log.count(c.logLine), 1) << log.text();
        EXPECT_EQ(log.count("ERASING"), 0);  // a module that is gone takes no recovery erase
        EXPECT_EQ(progress.explanations, (std::vector<ProgressRecorder::Explanation>{{FailureCause::ModuleGone, ""}}));
        EXPECT_EQ(progress.last().code, ProgressCode::Failed);
    }
    // The read case is the only one that writes this file, so its error line can still be checked
    // after the loop.
    EXPECT_TRUE(readWholeFile(dump).ends_with("\r\nERROR: the module went away\r\n"));
}

TEST_F(MemoryTransferTest, KeyReportsAroundTheAnswersReachTheClientsAndDoNotDisturbTheRead) {
    open(kKeyboardMode);
    for (std::size_t i = 0; i < 256; ++i) memory.externalEeprom[i] = static_cast<std::uint8_t>(255 - i);
    int reads = 0;
    module->setScript([&](const Bytes& request) {
        auto answers = memory.answer(request);
        // The second byte numbers the key by the read it came with, from 0 to 11, which ties the
        // clients' lines to the reads.
        Bytes key = {0x11, static_cast<std::uint8_t>(reads), 0x77};
        // A key before the answer must not end the wait; one right after it must not replace it.
        if (reads++ % 2 == 0) answers.insert(answers.begin(), key);
        else answers.push_back(key);
        return answers;
    });
    std::string path = folder.file("dump.hex");
    EXPECT_TRUE(transfer->readToHexFile(1, MemoryType::ExternalEeprom, path, 0, 235));

    std::vector<std::uint8_t> image(240);
    ASSERT_TRUE(HexImage::load(image, path));
    EXPECT_EQ(image, Bytes(memory.externalEeprom.begin(), memory.externalEeprom.begin() + 240));
    // Read 11 has an odd number, so its key follows the last answer and may reach the clients only
    // after the transfer has returned; hence a wait and not a plain look.
    ASSERT_TRUE(clients.waitForLines(12));
    EXPECT_EQ(clients.lines().front(), "notify key x00 x77");
    // x0b is 11, the last of the twelve blocks of 20 bytes that cover 0 to 235.
    EXPECT_EQ(clients.lines().back(), "notify key x0b x77");
}

// ---- eraseRange ----

TEST_F(MemoryTransferTest, EraseRangeStepsBy64FromItsStart) {
    open(kFlasherMode);
    LogCapture log;
    transfer->eraseRange(kLoud, 0x2000, 0x2050);
    // Unlike a file write, a plain range erase has no closing erase: 0x50 bytes give the steps
    // 0x2000 and 0x2040 and nothing more.
    EXPECT_EQ(memoryRequests(requestsBeforeSentinel()), (std::vector<std::string>{"f2:2000", "f2:2040"}));
    EXPECT_EQ(progress.events, (std::vector<ProgressEvent>{{kLoud, ProgressCode::Erasing, 1, 1},
                                                           {kLoud, ProgressCode::Erasing, 1, 2},
                                                           {kLoud, ProgressCode::Done, 1, 0}}));
    EXPECT_EQ(log.text(), "Erasing succesfull: 0\n");

    module->clearRequests();
    transfer->eraseRange(kLoud, 0x2000, 0x8000);
    std::vector<Bytes> sent = requestsBeforeSentinel();
    // 0x6000 bytes in steps of 0x40 make 0x180 = 384 requests, the last at 0x8000 - 0x40 = 0x7FC0.
    ASSERT_EQ(sent.size(), 384u);
    EXPECT_EQ(addressOf(sent.back()), 0x7FC0u);
}

TEST_F(MemoryTransferTest, EraseRangeFaults) {
    struct Case {
        const char* name;
        std::uint32_t start, end;
        std::vector<Bytes> answer;
        int code;
        std::size_t requests;
    } cases[] = {
        {"empty range", 0x3000, 0x2000, {{0xF2}}, -100, 0},
        {"no answer", 0x2000, 0x2100, {}, -1, 1},
        {"unknown report", 0x2000, 0x2100, {{0x00}}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(kFlasherMode);
        module->setScript([&](const Bytes& request) { return request[0] == 0xF2 ? c.answer : std::vector<Bytes>{}; });
        LogCapture log;
        transfer->eraseRange(kLoud, c.start, c.end);
        // eraseRange gives no result to test, so the log and the final event have to carry the
        // code.
        EXPECT_EQ(log.count("Error occured erasing: " + std::to_string(c.code) + "\n"), 1);
        EXPECT_EQ(progress.last(), (ProgressEvent{kLoud, ProgressCode::Failed, 1, c.code}));
        EXPECT_EQ(requestsBeforeSentinel().size(), c.requests);
    }
}

TEST_F(MemoryTransferTest, TwentyFourKilobytesOfFlashWriteAndReadBackEqual) {
    open(kFlasherMode);
    std::vector<std::string> records;
    for (std::uint32_t address = 0x2000; address < 0x8000; address += 16) records.push_back(dataRecord(address, 16));
    std::string path = writeFile(hexFile(records));
    ASSERT_TRUE(transfer->writeHexFile(kLoud, MemoryType::Flash, path));
    std::string readBack = folder.file("read.hex");
    ASSERT_TRUE(transfer->readToHexFile(kLoud, MemoryType::Flash, readBack, 0x2000, 0x8000));

    // Both images start out alike, so the bytes below 0x2000, which the input file does not name,
    // do not upset the comparison. The addresses differ in how the two files cut them into
    // records, which loading evens out.
    std::vector<std::uint8_t> written(0x8000), read(0x8000);
    ASSERT_TRUE(HexImage::load(written, path));
    ASSERT_TRUE(HexImage::load(read, readBack));
    EXPECT_EQ(read, written);
    std::vector<std::uint32_t> erased = memory.erasedAddresses();
    ASSERT_EQ(erased.size(), 384u + 1);  // every 64-byte step, and the closing erase of the last record
    EXPECT_EQ(erased[383], 0x7FC0u);
    // The closing erase uses the address of the last record as it is, 0x8000 - 16 = 0x7FF0,
    // without rounding it down to a 64-byte step.
    EXPECT_EQ(erased[384], 0x7FF0u);
}

}  // namespace
}  // namespace zel
