/*
 * Feeds raw report bytes to a module simulation and checks what comes of them: the answers and
 * switch request in the returned Reaction, the state behind the display and relay, and the bytes
 * that peek() finds in the memories. A report starts with its id, and addresses and times follow
 * with the low byte first. The expected answers are 24 bytes long in keyboard mode and 37 in
 * flasher mode, even when the request was shorter. Tests build their own models, so nothing
 * carries over between them, but within a test later checks rely on what earlier reports stored.
 */
#include <gtest/gtest.h>

#include "report/ReportIds.h"
#include "zelsim/ModuleModel.h"

namespace zel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Zeros fill the missing bytes, and input longer than the length would be cut. Comparing an answer
// with the result therefore also checks the answer's length and that its unused tail is zero.
Bytes padded(Bytes bytes, std::size_t length) {
    bytes.resize(length, 0);
    return bytes;
}

// Keeps the blanks, so a comparison covers the full width of 20 characters.
std::string row(const ModuleState& state, int index) {
    return std::string(state.rows[index].begin(), state.rows[index].end());
}

Reaction send(ModuleModel& model, const Bytes& report) { return model.handle(report); }

TEST(ModuleModelTest, KeyboardReportsChangeWhatTheModuleShowsWithoutAnswering) {
    ModuleModel model(Mode::Keyboard);
    EXPECT_EQ(row(model.state(), 0), std::string(20, ' '));
    // The text report reads as row 1, column 5, count 2 and then the characters; the font report
    // as slot 3 followed by eight pattern bytes.
    for (const Bytes& report : {Bytes{OUT_REPORT_LED, 0xC5}, Bytes{OUT_REPORT_BACKLIGHT, 1},
                                Bytes{OUT_REPORT_CONTRAST, 22}, Bytes{OUT_REPORT_LCD_CONTROL, 4},
                                Bytes{OUT_REPORT_LCD_TEXT, 1, 5, 2, 'H', 'i'},
                                Bytes{OUT_REPORT_LCD_FONT, 3, 1, 2, 3, 4, 5, 6, 7, 31}}) {
        Reaction reaction = send(model, padded(report, 24));
        // The cast makes a failure print the id as a number, since a stream would show a uint8_t
        // as a character.
        EXPECT_TRUE(reaction.answers.empty()) << int(report[0]);
        EXPECT_FALSE(reaction.switchRequest);
    }
    const ModuleState& state = model.state();
    EXPECT_EQ(state.leds, 0xC5);
    EXPECT_EQ(state.backlight, 1);
    EXPECT_EQ(state.contrast, 22);
    EXPECT_EQ(state.lcdControl, 4);
    // Five blanks, two characters and thirteen blanks make up the 20 columns. The zero padding
    // after "Hi" in the report must not reach the row.
    EXPECT_EQ(row(state, 1), "     Hi             ");
    EXPECT_EQ(row(state, 0), std::string(20, ' '));
    EXPECT_EQ(state.fonts[3], (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 31}));

    // Row 1 is the one checked afterwards because it holds the text written above. The report is a
    // single byte, as clearing takes no parameters.
    send(model, {OUT_REPORT_LCD_CLEAR});
    EXPECT_EQ(row(model.state(), 1), std::string(20, ' '));
}

TEST(ModuleModelTest, TextPlacesCountCharactersAndDropsThoseBeyondColumn19) {
    struct Case {
        std::uint8_t column;
        std::string text;
        std::string row;
    };
    // With "WXYZ" at column 17, W, X and Y take columns 17 to 19 and Z is dropped. Column 20 is
    // already outside, so nothing of "no" appears.
    for (const Case& c : {Case{0, "abc", "abc                 "}, Case{17, "WXYZ", "                 WXY"},
                          Case{19, "12", "                   1"}, Case{20, "no", std::string(20, ' ')},
                          Case{0, std::string(20, 'x'), std::string(20, 'x')}}) {
        ModuleModel model(Mode::Keyboard);
        // Four header bytes and 20 characters fill the 24 bytes exactly. std::copy does not grow
        // the vector, so a case with a longer text would write past its end. Byte 1 stays 0 and
        // selects row 0.
        Bytes report(24, 0);
        report[0] = OUT_REPORT_LCD_TEXT;
        report[2] = c.column;
        report[3] = static_cast<std::uint8_t>(c.text.size());
        std::copy(c.text.begin(), c.text.end(), report.begin() + 4);
        send(model, report);
        EXPECT_EQ(row(model.state(), 0), c.row) << int(c.column) << " " << c.text;
    }
}

TEST(ModuleModelTest, RelayKeepsItsTimeAndAnswersWithTheSameBytes) {
    ModuleModel model(Mode::Keyboard);
    // The time is sent low byte first: 0x70, 0x11 becomes 0x1170.
    Reaction reaction = send(model, {OUT_REPORT_RELAY_ONOFF, 0x70, 0x11});
    EXPECT_EQ(model.state().relay, 0x1170);
    ASSERT_EQ(reaction.answers.size(), 1u);
    EXPECT_EQ(reaction.answers[0], padded({OUT_REPORT_RELAY_ONOFF, 0x70, 0x11}, 24));
}

TEST(ModuleModelTest, EepromsStartErasedWrapAndAnswerWithTheirDataReport) {
    struct Case {
        std::uint8_t read, write, data;
        Memory memory;
        std::size_t size;
    };
    // Both memories run through the same steps; they differ in their report ids and in size, 256
    // against 8192 bytes.
    for (const Case& c : {Case{OUT_REPORT_INT_EE_READ, OUT_REPORT_INT_EE_WRITE, IN_REPORT_INT_EE_DATA,
                               Memory::InternalEeprom, 256},
                          Case{OUT_REPORT_EXT_EE_READ, OUT_REPORT_EXT_EE_WRITE, IN_REPORT_EXT_EE_DATA,
                               Memory::ExternalEeprom, 8192}}) {
        ModuleModel model(Mode::Keyboard);
        // The last address is 0x00FF for the small memory and 0x1FFF for the large one, so the
        // high byte is 0x00 or 0x1F.
        const std::size_t last = c.size - 1;
        const auto low = static_cast<std::uint8_t>(last & 0xFF);
        const auto high = static_cast<std::uint8_t>(last >> 8);

        // Asks for 20 bytes from address 0x0010, which is as many as fit after the four header
        // bytes of a 24-byte answer.
        Reaction fresh = send(model, {c.read, 0x10, 0x00, 20});
        ASSERT_EQ(fresh.answers.size(), 1u);
        Bytes erased = padded({c.data, 0x10, 0x00, 20}, 24);
        // The header stays as it is; the 20 data bytes become 0xFF, the value of erased memory.
        std::fill(erased.begin() + 4, erased.end(), 0xFF);
        EXPECT_EQ(fresh.answers[0], erased);

        // A write at the last address runs on at address 0.
        Bytes write = padded({c.write, low, high, 3, 0xA1, 0xA2, 0xA3}, 24);
        Reaction written = send(model, write);
        ASSERT_EQ(written.answers.size(), 1u);
        // A write is answered with the data report of the same memory: the request's bytes with
        // just the id exchanged.
        Bytes repeated = write;
        repeated[0] = c.data;
        EXPECT_EQ(written.answers[0], repeated);
        EXPECT_EQ(model.peek(c.memory, last, 1), Bytes{0xA1});
        // 0xA2 and 0xA3 landed at addresses 0 and 1, while address 2 is still erased, so the write
        // stopped after its three bytes.
        EXPECT_EQ(model.peek(c.memory, 0, 3), (Bytes{0xA2, 0xA3, 0xFF}));

        Reaction read = send(model, {c.read, low, high, 20});
        EXPECT_EQ(Bytes(read.answers[0].begin(), read.answers[0].begin() + 7),
                  (Bytes{c.data, low, high, 20, 0xA1, 0xA2, 0xA3}));
        // An address beyond the size wraps too.
        Reaction beyond = send(model, {c.read, 0xFF, 0xFF, 1});
        // Address 0xFFFF modulo 256 is 255, and modulo 8192 it is 8191. Both are the last address,
        // where 0xA1 was written.
        EXPECT_EQ(beyond.answers[0][4], 0xA1);
    }
}

TEST(ModuleModelTest, FlasherProtectsTheBootBlockAndKnowsTheEndOfMemory) {
    ModuleModel model(Mode::Flasher);
    // These are the 64 bytes just below 0x2000, kept for comparison after the refused requests.
    const Bytes boot = *model.peek(Memory::Flash, 0x1FC0, 64);
    struct Case {
        Bytes request;
        std::uint8_t answerId;
    };
    // Addresses have three bytes here, so 0xF0, 0x1F, 0x00 is 0x1FF0, inside the protected range,
    // and 0x00, 0x00, 0x01 is 0x10000, the first address past the end. The last case starts at a
    // valid 0xFFF0, but 32 bytes from there would reach 0x1000F.
    for (const Case& c : {Case{{HID_REPORT_WRITE_MEMORY, 0xF0, 0x1F, 0x00, 2, 0x12, 0x34}, ERROR_BLOCK_READONLY},
                          Case{{HID_REPORT_ERASE_MEMORY, 0xFF, 0x1F, 0x00}, ERROR_BLOCK_READONLY},
                          Case{{HID_REPORT_ERASE_MEMORY, 0x00, 0x00, 0x01}, ERROR_SECTION_OVERFLOW},
                          Case{{HID_REPORT_WRITE_MEMORY, 0x00, 0x00, 0x01, 1, 0x55}, ERROR_SECTION_OVERFLOW},
                          Case{{HID_REPORT_WRITE_MEMORY, 0xF0, 0xFF, 0x00, 32}, ERROR_SECTION_OVERFLOW}}) {
        Reaction reaction = send(model, padded(c.request, 37));
        ASSERT_EQ(reaction.answers.size(), 1u);
        EXPECT_EQ(reaction.answers[0], padded({c.answerId}, 37)) << int(c.request[0]);
    }
    EXPECT_EQ(model.peek(Memory::Flash, 0x1FC0, 64), boot);
    // If the block were all 0xFF, the check above could not tell an untouched block from an erased
    // one.
    EXPECT_NE(boot, Bytes(64, 0xFF));
    EXPECT_EQ(model.peek(Memory::Flash, 0x2000, 4), Bytes(4, 0xFF));
    // The refused write at 0xFFF0 carried zeros from the padding, so 0xFF here shows that even the
    // part that would have fitted was not stored.
    EXPECT_EQ(model.peek(Memory::Flash, 0xFFFC, 4), Bytes(4, 0xFF));
}

TEST(ModuleModelTest, FlasherWritesReadsAndErasesWholeBlocks) {
    ModuleModel model(Mode::Flasher);
    // Four bytes across the border of two 64-byte blocks.
    Bytes write = padded({HID_REPORT_WRITE_MEMORY, 0x3E, 0x20, 0x00, 4, 1, 2, 3, 4}, 37);
    // From address 0x203E, bytes 1 and 2 end the block at 0x2000, and 3 and 4 begin the block at
    // 0x2040.
    Reaction written = send(model, write);
    ASSERT_EQ(written.answers.size(), 1u);
    EXPECT_EQ(written.answers[0], write);
    // Adds a byte right behind the others without erasing first; the read below shows that its
    // neighbours keep their values.
    send(model, {HID_REPORT_WRITE_MEMORY, 0x42, 0x20, 0x00, 1, 9});

    // Starts two bytes before the written data, so the answer has two erased bytes, then 1, 2, 3,
    // 4, 9, then erased bytes up to its end.
    Reaction read = send(model, {HID_REPORT_READ_MEMORY, 0x3C, 0x20, 0x00, 32});
    ASSERT_EQ(read.answers.size(), 1u);
    Bytes expected = {HID_REPORT_READ_MEMORY, 0x3C, 0x20, 0x00, 32, 0xFF, 0xFF, 1, 2, 3, 4, 9};
    expected.resize(37, 0xFF);
    EXPECT_EQ(read.answers[0], expected);

    // Erasing at any address of the block clears the whole block, and only it.
    Reaction erased = send(model, {HID_REPORT_ERASE_MEMORY, 0x3F, 0x20, 0x00});
    ASSERT_EQ(erased.answers.size(), 1u);
    EXPECT_EQ(erased.answers[0][0], HID_REPORT_ERASE_MEMORY);
    EXPECT_EQ(model.peek(Memory::Flash, 0x2000, 64), Bytes(64, 0xFF));
    // These three bytes lie in the next block and must outlive the erase at 0x203F.
    EXPECT_EQ(model.peek(Memory::Flash, 0x2040, 3), (Bytes{3, 4, 9}));

    // A read that runs past the end returns zeros there.
    Reaction tail = send(model, {HID_REPORT_READ_MEMORY, 0xF0, 0xFF, 0x00, 32});
    Bytes tailExpected = {HID_REPORT_READ_MEMORY, 0xF0, 0xFF, 0x00, 32};
    // From 0xFFF0 there are 16 bytes up to 0xFFFF, which are erased; the other 16 of the 32
    // requested are zero. Unlike a write, such a read gets no error, and its header still states
    // 32.
    tailExpected.resize(5 + 16, 0xFF);
    tailExpected.resize(37, 0x00);
    EXPECT_EQ(tail.answers[0], tailExpected);

    Reaction version = send(model, {HID_REPORT_GET_VERSION});
    ASSERT_EQ(version.answers.size(), 1u);
    EXPECT_EQ(version.answers[0][0], HID_REPORT_GET_VERSION);
    EXPECT_EQ(version.answers[0].size(), 37u);
}

TEST(ModuleModelTest, UnknownReportsOfAModeAreAnsweredWithError1) {
    struct Case {
        Mode mode;
        std::uint8_t id;
    };
    // An id that is valid in one mode counts as unknown in the other, such as the LED report in
    // flasher mode.
    for (const Case& c : {Case{Mode::Keyboard, 0x00}, Case{Mode::Keyboard, 0x04}, Case{Mode::Keyboard, 0x11},
                          Case{Mode::Keyboard, HID_REPORT_GET_VERSION}, Case{Mode::Keyboard, HID_REPORT_EXIT_FLASHER},
                          Case{Mode::Flasher, OUT_REPORT_LED}, Case{Mode::Flasher, HID_REPORT_EXIT_KEYBOARD}}) {
        ModuleModel model(c.mode);
        Reaction reaction = send(model, {c.id, 1, 2});
        std::size_t length = c.mode == Mode::Keyboard ? 24 : 37;
        ASSERT_EQ(reaction.answers.size(), 1u);
        EXPECT_EQ(reaction.answers[0], padded({ERROR_PARAMETER_MISSING}, length)) << int(c.id);
        EXPECT_FALSE(reaction.switchRequest);
        // Matters most for the LED report sent in flasher mode: its parameter 1 must not be
        // stored.
        EXPECT_EQ(model.state().leds, 0);
    }
}

TEST(ModuleModelTest, ExitReportsAcceptTheSwitchWithItsTime) {
    ModuleModel keyboard(Mode::Keyboard);
    Reaction toFlasher = send(keyboard, {HID_REPORT_EXIT_KEYBOARD, 0x88, 0x13});
    ASSERT_EQ(toFlasher.answers.size(), 1u);
    // The byte after the id is 0 and not the low byte of the time, so this is no echo of the
    // request as with the relay.
    EXPECT_EQ(toFlasher.answers[0], padded({HID_REPORT_EXIT_KEYBOARD, 0}, 24));
    ASSERT_TRUE(toFlasher.switchRequest);
    EXPECT_EQ(toFlasher.switchRequest->mode, Mode::Flasher);
    // 0x88, 0x13 is 0x1388, which is 5000 milliseconds.
    EXPECT_EQ(toFlasher.switchRequest->delayMs, 5000u);

    ModuleModel flasher(Mode::Flasher);
    Reaction toKeyboard = send(flasher, {HID_REPORT_EXIT_FLASHER, 50, 0});
    EXPECT_EQ(toKeyboard.answers[0], padded({HID_REPORT_EXIT_FLASHER, 0}, 37));
    ASSERT_TRUE(toKeyboard.switchRequest);
    EXPECT_EQ(toKeyboard.switchRequest->mode, Mode::Keyboard);
    EXPECT_EQ(toKeyboard.switchRequest->delayMs, 50u);
}

TEST(ModuleModelTest, ARestartForgetsTheDisplayButKeepsTheMemories) {
    ModuleModel model(Mode::Keyboard);
    send(model, {OUT_REPORT_LED, 3});
    // Stores one byte at address 0 before the restart, to be found again in the other mode.
    send(model, {OUT_REPORT_INT_EE_WRITE, 0, 0, 1, 0x42});
    model.restart(Mode::Flasher);
    EXPECT_EQ(model.mode(), Mode::Flasher);
    EXPECT_EQ(model.reportLength(), 37u);
    // The LED value 3 set before the restart is gone, while the EEPROM byte checked next is still
    // there.
    EXPECT_EQ(model.state().leds, 0);
    EXPECT_EQ(model.peek(Memory::InternalEeprom, 0, 1), Bytes{0x42});
}

}  // namespace
}  // namespace zel::sim
