/*
 * Runs command lines through the interpreter against the virtual module and compares what leaves
 * it on three sides: the lines sent to the clients, the reports the module received, and the log.
 * A test first calls open() with a mode, and the helpers reportsSinceMark() and eeprom() then show
 * what reached the module. The expected reports are built in full length, and screen memories are
 * compared with what screenImageFromText makes of the same text. Muting the module, delaying its
 * answers or blocking a working file brings out the failure paths.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/ScreenPresets.h"
#include "commands/WorkingFiles.h"
#include "device/ControllerTestKit.h"
#include "device/DeviceController.h"
#include "device/FakeModuleFixture.h"
#include "device/ModelFixture.h"
#include "runtime/PrintableText.h"

namespace zel {
namespace {

using namespace test;

// What the display shows after open(), 20 characters a row. An echo carries the whole row, so the
// cases append the part of these strings that a short text leaves standing.
const std::string kStartupRow0 = "    ZEL-COR-2x20    ";
const std::string kStartupRow1 = "   orvant.example   ";

Bytes report(Bytes leading) { return padded(std::move(leading), 24); }

// The fourth byte is the text's length, so an embedded zero byte still counts. With four leading
// bytes, 20 characters exactly fill the 24 of a report.
Bytes textReport(std::uint8_t row, std::uint8_t column, const std::string& text) {
    Bytes bytes = {0x98, row, column, static_cast<std::uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return report(bytes);
}

// The text echo and the report differ on purpose in some cases: the echo shows the row as it ends
// up, the report the text as sent.
struct CommandCase {
    std::string line;
    std::vector<std::string> lines;  // sent to the clients
    std::vector<Bytes> reports;      // received by the module
};

// Against the virtual module; its memories are read back with peek.
class CommandInterpreterTest : public ModelFixture {
protected:
    // The default of 235 bytes is the image of five screens, 47 bytes each. Pass 256 to reach the
    // mark at address 255.
    Bytes eeprom(sim::Memory memory, std::size_t length = 235) { return *module->peek(memory, 0, length); }
};

// Numbers are reduced rather than refused: x1ff keeps its low byte xff, 0x1f is read as decimal 0
// up to the x, and relay 70000 becomes 70000 - 65536 = 4464, sent low byte first as 0x70 0x11. Hex
// is not taken for a relay, so x10 gives 0.
TEST_F(CommandInterpreterTest, EveryDisplayCommandEchoesAndSendsItsReport) {
    // In "set text" the column comes before the row, while the report has the row first. Column 25
    // is held to 19 and row 3 to 1, so only the H of Hello shows, though the report carries all
    // five letters. Column 200 ends at 0, as the signed byte -56 would. A backslash before a digit
    // gives that byte, a doubled one gives itself, one before q is dropped, and one at the end
    // gives a zero byte. The long text is cut to 20 characters in the report and to the 17 columns
    // left from column 3 in the echo.
    const CommandCase cases[] = {
        {"set led 255", {"set led xff"}, {report({0x81, 0xFF})}},
        {"set led xff", {"set led xff"}, {report({0x81, 0xFF})}},
        {"set led x1ff", {"set led xff"}, {report({0x81, 0xFF})}},
        {"set led 0x1f", {"set led x00"}, {report({0x81, 0x00})}},
        {"set  led\r5 extra words", {"set led x05"}, {report({0x81, 0x05})}},
        {"set lcd 6", {"set lcd x06"}, {report({0x93, 0x06})}},
        {"set blight 1", {"set blight 1"}, {report({0x91, 0x01})}},
        {"set contrast x20", {"set contrast 32"}, {report({0x92, 0x20})}},
        {"set contrast -1", {"set contrast 255"}, {report({0x92, 0xFF})}},
        {"set clear", {"set clear"}, {report({0x94})}},
        {"set text 25 3 Hello", {"set text 0 1    orvant.example  H"}, {textReport(1, 19, "Hello")}},
        {"set text 0 0 A\\1B", {"set text 0 0 A\\1B" + kStartupRow0.substr(3)}, {textReport(0, 0, "A\x01" "B")}},
        {"set text 0 0 \\", {"set text 0 0 \\0" + kStartupRow0.substr(1)}, {textReport(0, 0, std::string(1, '\0'))}},
        {"set text 0 1  A", {"set text 0 1  A" + kStartupRow1.substr(2)}, {textReport(1, 0, " A")}},
        {"set text -5 -1 Hi", {"set text 0 0 Hi" + kStartupRow0.substr(2)}, {textReport(0, 0, "Hi")}},
        {"set text 200 x101 Hi", {"set text 0 1 Hi" + kStartupRow1.substr(2)}, {textReport(1, 0, "Hi")}},
        {"set text 5 0 a\\\\b\\q\\", {"set text 0 0     Za\\\\bq\\0R-2x20    "}, {textReport(0, 5, "a\\bq" + std::string(1, '\0'))}},
        {"set text 3 1 This text is longer than twenty",
         {"set text 0 1    This text is long"},
         {textReport(1, 3, "This text is longer ")}},
        {"set font 1 x1f x11 x11 x11 x11 x11 x11 x1f 99", {"set font 1 x1f x11 x11 x11 x11 x11 x11 x1f"}, {report({0x9C, 1, 0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F})}},
        {"set relay -1", {"set relay -1"}, {report({0xB1, 0xFF, 0xFF})}},
        {"set relay 65537", {"set relay 1"}, {report({0xB1, 0x01, 0x00})}},
        {"set relay x10", {"set relay 0"}, {report({0xB1, 0x00, 0x00})}},
        {"set relay 70000", {"set relay 4464"}, {report({0xB1, 0x70, 0x11})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Opening anew for each case brings back the startup rows that the expected echoes are
        // built from.
        open(sim::Mode::Keyboard);
        LogCapture log;
        EXPECT_TRUE(interpreter->execute(c.line));
        EXPECT_EQ(clients.lines(), c.lines);
        EXPECT_EQ(reportsSinceMark(), c.reports);
        EXPECT_EQ(log.text(), "");
    }
}

// Command words are case-sensitive, and a tab does not separate words, although a carriage return
// does in the table above. The font line fails because it has seven rows where eight are needed.
TEST_F(CommandInterpreterTest, LinesNotUnderstoodGiveOneLogLineAndNothingElse) {
    const char* lines[] = {
        "SET led 1",   "set Led 1",     "set led",        "set",          "get",       "   ",
        "hello",       "set text 0 1",  "set text 0 1 ",  "set text 0",   "set relay", "get foo",
        "set foo 1",   "set\tled 1",    "set font 1 x1f x11 x11 x11 x11 x11 x1f",
    };
    open(sim::Mode::Keyboard);
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        LogCapture log;
        EXPECT_FALSE(interpreter->execute(line));
        // The line is quoted with its control bytes spelled out (the tab as \x09).
        EXPECT_EQ(log.text(), "ERROR: (Unknown command: " + printableText(line) + ")\n");
    }
    // Checked once after the loop, so an answer or report from any of the lines would show here.
    EXPECT_TRUE(clients.lines().empty());
    EXPECT_TRUE(reportsSinceMark().empty());
}

// Returns false like an unknown command but logs nothing, unlike a line of spaces, which is
// logged.
TEST_F(CommandInterpreterTest, AnEmptyLineIsIgnoredWithoutALogLine) {
    open(sim::Mode::Keyboard);
    LogCapture log;
    EXPECT_FALSE(interpreter->execute(""));
    EXPECT_EQ(log.text(), "");
}

// The first word alone decides: a bare "set" and the unknown "get nothing" also get "err flasher",
// whereas "hello" gets no answer. The lines are still logged as unknown and return false.
TEST_F(CommandInterpreterTest, FlasherModeAnswersSetAndGetWithErrFlasher) {
    open(sim::Mode::Flasher);
    const char* lines[] = {"set led 1", "get inte", "set", "get nothing"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        clients.clear();
        LogCapture log;
        EXPECT_FALSE(interpreter->execute(line));
        EXPECT_EQ(clients.lines(), (std::vector<std::string>{"err flasher"}));
        EXPECT_EQ(log.text(), "ERROR: (Unknown command: " + std::string(line) + ")\n");
    }
    clients.clear();
    EXPECT_FALSE(interpreter->execute("hello"));
    EXPECT_TRUE(clients.lines().empty());
    EXPECT_TRUE(reportsSinceMark().empty());
}

// Each record is 57 characters: five fields of three, then two texts of 20 with a closing bar, so
// five make 285. The second text holds a backslash and a bar of its own, so a reader that split at
// bars instead of counting widths would fail the round trip.
std::string screenText() {
    std::string text;
    const char* fields[] = {"05|30|02|01|1f|", "-1|-1|03|00|80|", "00|00|00|00|00|", "59|59|07|ff|3f|",
                            "00|10|01|02|03|"};
    for (int k = 0; k < 5; ++k) {
        text += fields[k];
        text += "Screen " + std::to_string(k + 1) + " top line   " + "|";
        text += std::string("Bottom \\ and | line ") + "|";
    }
    return text;
}

TEST_F(CommandInterpreterTest, SetInteAndGetInteRoundTripTheScreenText) {
    open(sim::Mode::Keyboard);
    std::string text = screenText();
    ASSERT_EQ(text.size(), 285u);
    EXPECT_TRUE(interpreter->execute("set inte " + text));
    std::vector<Bytes> writes = reportsSinceMark();
    // The 285 characters shrink to 235 bytes, as each three-character field becomes one byte. That
    // takes eleven writes of 20 and a last one of 15 at address 220.
    ASSERT_EQ(writes.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(writes[i][0], 0xA4);
        EXPECT_EQ(writes[i][1], 20 * i);
        EXPECT_EQ(writes[i][3], i < 11 ? 20 : 15);
    }
    ScreenImage image = screenImageFromText(text);
    EXPECT_EQ(eeprom(sim::Memory::InternalEeprom), Bytes(image.begin(), image.end()));
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"notify inte written"}));

    clients.clear();
    EXPECT_TRUE(interpreter->execute("get inte"));
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"get inte " + text}));
    // Nine characters of "get inte " and the 285 of the text.
    EXPECT_EQ(clients.lines()[0].size(), 294u);
}

TEST_F(CommandInterpreterTest, SetExteEndsWithTheMarkAtInternalAddress255EvenAfterAFailure) {
    open(sim::Mode::Keyboard);
    std::string text = screenText();
    EXPECT_TRUE(interpreter->execute("set exte " + text));
    std::vector<Bytes> sent = reportsSinceMark();
    // Twelve writes to the external memory, then one byte of value 5 to internal address 255. The
    // mark has to come last.
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent[11][0], 0xA2);
    EXPECT_EQ(sent[12], report({0xA4, 0xFF, 0x00, 0x01, 0x05}));
    ScreenImage image = screenImageFromText(text);
    EXPECT_EQ(eeprom(sim::Memory::ExternalEeprom), Bytes(image.begin(), image.end()));
    EXPECT_EQ(eeprom(sim::Memory::InternalEeprom, 256)[255], 5);

    // A module that does not answer: the external write fails, the mark still goes out.
    ASSERT_TRUE(module->poke(sim::Memory::InternalEeprom, 255, Bytes{0xFF}));
    // A muted module still carries out what it receives, which is why the mark can be read back
    // below.
    module->setMuted(true);
    mark();
    LogCapture log(1);
    EXPECT_TRUE(interpreter->execute("set exte"));
    sent = reportsSinceMark();
    // The first unanswered external write ends the series, so the other eleven are not sent; only
    // the mark follows.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0xA2);
    EXPECT_EQ(sent[1], report({0xA4, 0xFF, 0x00, 0x01, 0x05}));
    EXPECT_EQ(eeprom(sim::Memory::InternalEeprom, 256)[255], 5);
    EXPECT_EQ(log.count("Error occured writing file: -14 (type=1)\n"), 1);
    EXPECT_EQ(log.count("write: addr: ff (1)\n"), 1);
}

TEST_F(CommandInterpreterTest, SetInteWithoutRecordsWritesFiveEmptyScreens) {
    open(sim::Mode::Keyboard);
    for (const char* line : {"set inte", "set inte "}) {
        SCOPED_TRACE(line);
        // Filling the memory before each round keeps the second from passing on what the first one
        // wrote.
        ASSERT_TRUE(module->poke(sim::Memory::InternalEeprom, 0, Bytes(256, 0xAA)));
        EXPECT_TRUE(interpreter->execute(line));
        ScreenImage empty = screenImageFromText("");
        EXPECT_EQ(eeprom(sim::Memory::InternalEeprom), Bytes(empty.begin(), empty.end()));
    }
}

TEST_F(CommandInterpreterTest, AWorkingFileThatCannotBeMadeStopsSetInteBeforeTheModuleAndIsSaid) {
    open(sim::Mode::Keyboard);
    // A directory under the file's name makes creating the file fail. A file left by an earlier
    // test has to go first, and the directory must be removed afterwards or later writes of the
    // screens would fail too.
    const std::string blocked = WorkingFiles::path("ieprom.hex");
    std::filesystem::remove(blocked);
    ASSERT_TRUE(std::filesystem::create_directory(blocked));
    std::vector<std::string> replies;
    LogCapture log;
    // True means the command was understood, not that it succeeded; the failure goes to the
    // sender's callback and not to the clients.
    EXPECT_TRUE(interpreter->executeFrom("set inte", [&](const std::string& text) { replies.push_back(text); }));
    std::filesystem::remove(blocked);
    EXPECT_EQ(replies, (std::vector<std::string>{"err inte not written"}));
    EXPECT_EQ(log.text(), "Cannot write the working file " + blocked + " (nothing written)\n");
    EXPECT_TRUE(clients.lines().empty());
    EXPECT_TRUE(reportsSinceMark().empty());
}

TEST_F(CommandInterpreterTest, AFailedGetHasNoAnswerForAllIsToldToItsSenderAndIsStillUnderstood) {
    open(sim::Mode::Keyboard);
    module->setMuted(true);
    LogCapture log;
    std::vector<std::string> replies;
    EXPECT_TRUE(interpreter->executeFrom("get exte", [&](const std::string& text) { replies.push_back(text); }));
    EXPECT_TRUE(clients.lines().empty());
    EXPECT_EQ(replies, (std::vector<std::string>{"err exte not read"}));
    EXPECT_EQ(log.text(), "Error occured reading: -2 (type=1)\n");
}

TEST_F(CommandInterpreterTest, AnErasedEepromIsAnsweredWholeAndAZeroByteAsThePlaceholder) {
    open(sim::Mode::Keyboard);
    EXPECT_TRUE(interpreter->execute("get exte"));
    // Erased bytes are 0xFF: the first two fields print them as signed decimal, the next three as
    // hex, and the texts pass them through unchanged.
    std::string record = "-1|-1|ff|ff|ff|" + std::string(20, '\xff') + "|" + std::string(20, '\xff') + "|";
    std::string all;
    for (int k = 0; k < 5; ++k) all += record;
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"get exte " + all}));

    // A zero byte in line 1 of screen 1 would end the answer line there.
    ASSERT_TRUE(module->poke(sim::Memory::ExternalEeprom, 5, Bytes{0}));
    clients.clear();
    EXPECT_TRUE(interpreter->execute("get exte"));
    all[15] = '?';
    EXPECT_EQ(clients.lines(), (std::vector<std::string>{"get exte " + all}));
}

TEST_F(CommandInterpreterTest, TheLateAnswerOfARelayReportDoesNotShiftTheScreens) {
    // With this delay the relay's answer can still be under way when "get inte" starts reading.
    // Taken for the answer to the first read, it would put every later block one place off;
    // repeating the round also exposes an answer left over from the one before.
    open(sim::Mode::Keyboard, fastTiming(), 5000);  // every answer 5 ms late
    std::string text = screenText();
    EXPECT_TRUE(interpreter->execute("set inte " + text));
    for (int round = 0; round < 3; ++round) {
        clients.clear();
        EXPECT_TRUE(interpreter->execute("set relay 500"));
        EXPECT_TRUE(interpreter->execute("get inte"));
        EXPECT_EQ(clients.lines(), (std::vector<std::string>{"set relay 500", "get inte " + text}));
    }
}

TEST_F(CommandInterpreterTest, WorkingFilesLieInThePrivateFolder) {
    open(sim::Mode::Keyboard);
    EXPECT_TRUE(interpreter->execute("set inte"));
    EXPECT_TRUE(interpreter->execute("get inte"));
    const std::string& folder = WorkingFiles::directory();
    EXPECT_TRUE(std::filesystem::exists(folder + "/ieprom.hex"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/ieprom_read.hex"));
    // A bare name resolves against the current directory, so this catches a file written without
    // the folder.
    EXPECT_FALSE(std::filesystem::exists("ieprom.hex"));
}

}  // namespace
}  // namespace zel
