/*
 * Checks the parts zelctl is built from by direct calls, with no process or connection: judging
 * the server's lines, turning text into display codes and back, reading and writing splash banks,
 * choosing the server, and following the module's state. Where many inputs matter, a table of
 * cases runs through one function and a failure prints the input. The splash conversions are
 * checked in both directions, so a bank must survive the trip through screen text and JSON. The
 * HeldPicture test feeds one object line after line, so there the order of the lines matters.
 */
#include <gtest/gtest.h>

#include "zelctl/Confirmation.h"
#include "zelctl/CtlOptions.h"
#include "zelctl/DisplayText.h"
#include "zelctl/ServerSession.h"
#include "zelctl/SplashScreens.h"

namespace zel::ctl {
namespace {

// Which server line confirms a line zelctl sent: the server reads numbers,
// columns and escapes its own way, and the echo shows what it read.
TEST(ConfirmationTest, TheEchoOrAnswerThatTheServerSendsForALine) {
    struct Case {
        const char* sent;
        const char* incoming;
        Verdict verdict;
    };
    // Numbers wrap at the size of their field: 300 is 256 + 44, so the led echo shows x2c,
    // contrast -1 comes back as 255 and relay 65537 as 1. Relay takes no x prefix, so x10 counts
    // as 0. A text echo carries a whole row of 20 cells from column 0: column 25 ends up at the
    // last one, so H follows the separating space and 19 blanks, and row 3 comes back as row 1.
    // Pending is the verdict for a line that settles nothing about the one sent.
    const Case cases[] = {
        {"set led 300", "set led x2c", Verdict::Confirmed},
        {"set led 300", "set led x01", Verdict::Pending},
        {"set blight x1", "set blight 1", Verdict::Confirmed},
        {"set lcd 7", "set lcd x07", Verdict::Confirmed},
        {"set contrast -1", "set contrast 255", Verdict::Confirmed},
        {"set text 25 3 Hello", "set text 0 1                    H", Verdict::Confirmed},
        {"set text 25 3 Hello", "set text 0 0                    H", Verdict::Pending},
        {"set text 2 0 A\\1\\\\", "set text 0 0   A\\1\\\\               ", Verdict::Confirmed},
        {"set text 2 0 A\\1\\\\", "set text 0 0   A1\\\\               ", Verdict::Pending},
        {"set font 9 1 2 3 4 5 6 7 300", "set font 9 x01 x02 x03 x04 x05 x06 x07 x2c", Verdict::Confirmed},
        {"set relay -1", "set relay 65535", Verdict::Confirmed},
        {"set relay 65537", "set relay 1", Verdict::Confirmed},
        {"set relay x10", "set relay 0", Verdict::Confirmed},
        {"set inte 00|05|...", "notify inte written", Verdict::Confirmed},
        {"set inte 00|05|...", "notify exte written", Verdict::Pending},
        {"set exte 00|05|...", "err write failed", Verdict::Failed},
        {"set exte 00|05|...", "err module away", Verdict::Away},
        {"get exte", "get exte 00|05", Verdict::Confirmed},
        {"get exte", "err module away", Verdict::Away},
        {"get exte", "get inte 00|05", Verdict::Pending},
        // Another client's get while the module is away says nothing about our setting.
        {"set led 1", "err module away", Verdict::Pending},
        {"set led 1", "err flasher", Verdict::Away},
        // Lines the server does not understand: their answer is an error.
        {"set led 1", "err not understood", Verdict::Failed},
        {"set led", "err not understood", Verdict::Failed},
        {"set led", "set led x00", Verdict::Pending},
        {"Set led 1", "set led x01", Verdict::Pending},
        {"set text 0 1", "err not understood", Verdict::Failed},
        {"get both", "err not understood", Verdict::Failed},
    };
    for (const Case& each : cases) {
        // Each case judges with a fresh Confirmation, so no verdict depends on an earlier line.
        EXPECT_EQ(Confirmation::forLine(each.sent).judge(each.incoming).verdict, each.verdict)
            << each.sent << " / " << each.incoming;
    }
    // A line sent for that very answer.
    EXPECT_EQ(Confirmation::notUnderstood().judge("err not understood").verdict, Verdict::Confirmed);
    EXPECT_EQ(Confirmation::notUnderstood().judge("set led x01").verdict, Verdict::Pending);
}

TEST(DisplayTextTest, RawTextKeepsTheProtocolsEscapes) {
    struct Case {
        const char* text;
        bool raw;
        std::string cells;
    };
    // Without raw, a backslash is an ordinary character that the display lacks, so it becomes "?"
    // and the 3 after it stays text. With raw, \3 is code 3, a doubled backslash is one cell, a
    // backslash before another character gives that character, and one at the very end gives code
    // 0. That zero is appended as a char because a literal would end there. Code 0x5C shows as a
    // yen sign, hence the last case.
    const Case cases[] = {
        {"a\\3°", false, "a?3\xDF"},
        {"a\\3°", true, "a\x03\xDF"},
        {"\\\\x\\°\\", true, std::string("\\x\xDF") + '\0'},
        {"¥\\¥", true, "\\\\"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(rowCells(each.text, each.raw, 20, false).cells, each.cells) << each.text;
    }
    // A voiced kana takes two cells, the kana and its mark, so three of them need 6. Five fit, the
    // last mark is lost, and `cut` counts that one cell. The final argument asks for padding up to
    // the width, as "ab" in 4 cells shows.
    RowCells cut = rowCells("ガガガ", false, 5, true);
    EXPECT_EQ(cut.cells, "\xB6\xDE\xB6\xDE\xB6");
    EXPECT_EQ(cut.cut, 1u);
    EXPECT_EQ(rowCells("ab", false, 4, true).cells, "ab  ");
}

TEST(DisplayTextTest, SplashLinesNameCodesWithoutACharacterAsHex) {
    // The literal is split after \xDF because C is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    const std::string cells = std::string("\xDF" "C ") + '\x03' + "\xE7\xFF\x5C";
    EXPECT_EQ(escapedTextFromCells(cells), "°C \\x03\\xe7█¥");
    EscapedCells back = cellsFromEscapedText(escapedTextFromCells(cells));
    EXPECT_EQ(back.cells, cells);
    EXPECT_EQ(back.error, "");
    // Both the wrong letter after the backslash and a single digit at the end of the text must be
    // refused, not passed on as plain characters.
    EXPECT_EQ(cellsFromEscapedText("C:\\temp").error, "a backslash must start \\xNN (a display code in hexadecimal)");
    EXPECT_EQ(cellsFromEscapedText("end\\x4").error, "a backslash must start \\xNN (a display code in hexadecimal)");
}

TEST(SplashScreensTest, ScreenTextAndJsonCarryTheSameBank) {
    // The two times are decimal, where -1 stands for an erased one, while the next three fields
    // are hexadecimal: 30 seconds reads as 30, but 83 reads as 0x83. Each line has exactly 20
    // cells, here 8 letters, one code and 11 blanks.
    std::string record = "05|30|02|01|83|Line one\x03           |\xFF\xFF second line      |";
    std::string erased = "-1|-1|ff|ff|ff|" + std::string(20, '\xFF') + "|" + std::string(20, '\xFF') + "|";
    std::string text = record + erased + erased + erased + erased;
    SplashBank bank = bankFromScreenText(text);
    EXPECT_EQ(bank[0].minutes, 5);
    EXPECT_EQ(bank[0].seconds, 30);
    EXPECT_EQ(bank[0].leds, 0x83);
    EXPECT_EQ(bank[1].minutes, -1);
    EXPECT_EQ(bank[1].next, 255);
    EXPECT_EQ(screenTextFromBank(bank), text);

    // The trip through JSON must keep codes without a character, such as 0x03 and 0xFF, as well as
    // the erased times.
    BankReading reading = bankFromJson(bankJson(bank, false));
    ASSERT_TRUE(reading.bank) << reading.error;
    EXPECT_EQ(screenTextFromBank(*reading.bank), text);

    // A short answer (the server cut a line at a zero byte) reads as blanks and zeros.
    SplashBank shortBank = bankFromScreenText("01|02|03|04|05|Hi");
    EXPECT_EQ(shortBank[0].line1, "Hi" + std::string(18, ' '));
    EXPECT_EQ(shortBank[4].minutes, 0);
}

TEST(SplashScreensTest, CodesThatWouldEndTheLineBecomeTheirTwins) {
    SplashBank bank;
    // The length 3 is given because the literal starts with a zero byte, which would otherwise
    // make it empty.
    bank[0].line1 = std::string("\0\n\r", 3) + std::string(17, ' ');
    EXPECT_EQ(screenTextFromBank(bank).substr(15, 3), "\x08\x02\x05");
}

TEST(SplashScreensTest, JsonErrorsNameTheScreenAndField) {
    std::string screen = R"({"minutes":1,"seconds":2,"next":3,"repeat":4,"leds":5,"line1":"a","line2":"b"})";
    // Puts the screen under test between good ones. It has index 2, and messages count from 1, so
    // they must say "screen 3".
    auto bankWith = [&](const std::string& third) {
        return "{\"screens\":[" + screen + "," + screen + "," + third + "," + screen + "," + screen + "]}";
    };
    struct Case {
        std::string json;
        std::string error;
    };
    const Case cases[] = {
        {"{", "not valid JSON"},
        {bankWith(R"({"minutes":60,"seconds":2,"next":3,"repeat":4,"leds":5,"line1":"a","line2":"b"})"),
         "screen 3: \"minutes\" must be a whole number from -1 to 59"},
        {bankWith(R"({"minutes":1,"seconds":2,"next":3,"repeat":4,"leds":"5","line1":"a","line2":"b"})"),
         "screen 3: \"leds\" must be a whole number from 0 to 255"},
        {bankWith(R"({"minutes":1,"seconds":2,"next":3,"repeat":4,"leds":5,"line1":"a"})"),
         "screen 3: \"line2\" must be a string"},
        {bankWith(R"({"minutes":1,"seconds":2,"next":3,"repeat":4,"leds":5,"line1":"\\","line2":"b"})"),
         "screen 3: \"line1\": a backslash must start \\xNN (a display code in hexadecimal)"},
        {bankWith(screen), ""},
    };
    for (const Case& each : cases) EXPECT_EQ(bankFromJson(each.json).error, each.error) << each.json;
    BankReading longLine = bankFromJson(bankWith(
        R"({"minutes":1,"seconds":2,"next":3,"repeat":4,"leds":5,"line1":"twenty-one characters","line2":"b"})"));
    // The text has 21 characters for 20 cells, so the field is named in `cut`.
    EXPECT_EQ(longLine.cut, std::vector<std::string>{"screen 3: \"line1\""});
}

TEST(CtlOptionsTest, TheServerComesFromTheCommandLineThenZelhostThenTheDefault) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> zelhost;
        std::string host;
        int port;
    };
    // Host and port are settled separately: --port 2 keeps the host from ZELHOST, and --host=kiosk
    // keeps its port 10001. A ZELHOST without a port leaves 10000 in place.
    const Case cases[] = {
        {{"clear"}, std::nullopt, "localhost", 10000},
        {{"clear"}, "panel.local:10001", "panel.local", 10001},
        {{"clear"}, "panel.local", "panel.local", 10000},
        {{"--port", "2", "clear"}, "panel.local:10001", "panel.local", 2},
        {{"clear", "--host=kiosk"}, "panel.local:10001", "kiosk", 10001},
    };
    for (const Case& each : cases) {
        ParsedRequest parsed = parseRequest(each.arguments, each.zelhost);
        ASSERT_TRUE(parsed.request) << parsed.error;
        EXPECT_EQ(parsed.request->host, each.host);
        EXPECT_EQ(parsed.request->port, each.port);
    }
    EXPECT_EQ(parseRequest({"clear"}, "host:0").error,
              "ZELHOST must be HOST or HOST:PORT (a port from 1 to 65535), not \"host:0\"");
    // Words after "--" are text, even when they look like options.
    ParsedRequest text = parseRequest({"text", "1", "--", "--at", "-5"}, std::nullopt);
    ASSERT_TRUE(text.request) << text.error;
    EXPECT_EQ(text.request->text, "--at -5");
}

TEST(HeldPictureTest, FollowsTheLinesThatDescribeTheModule) {
    HeldPicture picture;
    // One picture takes all these lines in turn. The font line for 11 has to follow the one for 3,
    // since the check below expects the later one to win.
    for (const char* line :
         {"set led x21", "set lcd x06", "set blight 1", "set contrast 22", "set text 0 0 A\\3\\\\",
          "set font 3 x01 x02 x03 x04 x05 x06 x07 x08", "set font 11 x1f x00 x00 x00 x00 x00 x00 x00",
          "notify module away", "notify mode flasher"}) {
        EXPECT_TRUE(picture.apply(line)) << line;
    }
    EXPECT_FALSE(picture.apply("notify key x01 x02"));
    // A mode name with a terminal control sequence is refused, and the next check shows that the
    // earlier mode stays.
    EXPECT_FALSE(picture.apply("notify mode \x1b[2J"));
    EXPECT_EQ(picture.mode, "flasher");
    EXPECT_EQ(picture.leds, 0x21);
    EXPECT_EQ(picture.lcd, 0x06);
    EXPECT_EQ(picture.contrast, 22);
    // The escapes are resolved into three cells, A, code 3 and a backslash, and 17 blanks fill the
    // row to 20.
    EXPECT_EQ(picture.rows[0], std::string("A\x03\\") + std::string(17, ' '));
    // 11 shares its place with 3 and replaces it.
    ASSERT_EQ(picture.userCharacters.size(), 1u);
    EXPECT_EQ(picture.userCharacters.begin()->first, 11);
    // The mode line came after the away line and must not clear it; only the return does.
    EXPECT_TRUE(picture.moduleAway);
    EXPECT_TRUE(picture.apply("notify module back"));
    EXPECT_FALSE(picture.moduleAway);
}

}  // namespace
}  // namespace zel::ctl
