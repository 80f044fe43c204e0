/*
 * Exercises PresetScreens, which turns a bank of five display screens into one fixed-width text
 * line and back. A test either fills the editable fields and checks setLine, calling
 * prepareDownload first where the time rules matter, or feeds a server reply to applyReply and
 * checks the fields. The helpers build replies in the layout that the offsets below rely on: nine
 * characters of command, then 57 per screen. Within a record, minutes start at 0, seconds at 3,
 * next screen at 6, repeat at 9, flags at 12 and the two text lines at 15 and 36.
 */
#include <gtest/gtest.h>

#include <string>

#include "zelpanel/PresetScreens.h"

namespace zel {
namespace {

// One 57-character record of the server's screen text.
std::string record(const std::string& head, const std::string& line1 = "", const std::string& line2 = "") {
    // Resizing pads short text with spaces and cuts long text, so both lines take exactly 20
    // cells. With a 15-character head the record is 15 + 20 + 1 + 20 + 1 = 57 characters.
    std::string one = line1;
    std::string two = line2;
    one.resize(20, ' ');
    two.resize(20, ' ');
    return head + one + "|" + two + "|";
}

// `first` is a finished record, while `rest` is just the 15-character head that the other four
// screens share; their text lines stay blank.
std::string reply(PresetBank bank, const std::string& first, const std::string& rest = "00|00|00|00|00|") {
    std::string line = "get " + presetKeyword(bank) + " " + first;
    for (int k = 1; k < 5; ++k) line += record(rest);
    return line;
}

// Screen indexes start at 0 within a bank, and the caption adds the bank's offset: index 4 is
// "Screen 5" in the internal bank and "Screen 10" in the external one.
TEST(PresetScreensTest, BankNames) {
    EXPECT_EQ(presetTitle(PresetBank::Internal), "Splash screens (1-5)");
    EXPECT_EQ(presetTitle(PresetBank::External), "Splash screens (6-10)");
    EXPECT_EQ(screenCaption(PresetBank::Internal, 0), "Screen 1");
    EXPECT_EQ(screenCaption(PresetBank::Internal, 4), "Screen 5");
    EXPECT_EQ(screenCaption(PresetBank::External, 0), "Screen 6");
    EXPECT_EQ(screenCaption(PresetBank::External, 4), "Screen 10");
    EXPECT_EQ(PresetScreens(PresetBank::Internal).requestLine(), "get inte");
    EXPECT_EQ(PresetScreens(PresetBank::External).requestLine(), "get exte");
}

TEST(PresetScreensTest, UntouchedBankIsSentAsFiveDisabledScreens) {
    PresetScreens screens(PresetBank::Internal);
    std::string expected = "set inte ";
    for (int k = 0; k < 5; ++k) {
        if (k > 0) expected += "|";
        expected += "00|00|00|00|00|" + std::string(20, ' ') + "|" + std::string(20, ' ');
    }
    EXPECT_EQ(screens.setLine(), expected);
    // Nine characters of prefix and 5 * 57 of records make 294, less one because no separator
    // follows the last field.
    EXPECT_EQ(screens.setLine().size(), 293u);
}

// setLine brings typed values into the wire format itself: times become two decimal digits, next
// screen, repeat and flags two hex digits, and text exactly 20 cells.
TEST(PresetScreensTest, SetLineFields) {
    PresetScreens screens(PresetBank::External);
    PresetScreen& first = screens.screen(0);
    // Minutes above 59 are sent as 59, and a single digit such as "7" gets a leading zero.
    first.minutes = "75";
    first.seconds = "7";
    first.nextScreen = 10;
    first.repeat = 255;
    // These three flags give a2 and the four set on the second screen give 1d. The two values
    // share no bit, so together they make bf.
    first.backlight = first.f5 = first.f1 = true;
    first.line1 = "Hello";
    first.line2 = std::string(25, 'z');
    PresetScreen& second = screens.screen(1);
    // An empty time goes out as 00, and leading blanks are ignored, so "  12" is sent as 12.
    second.minutes = "";
    second.seconds = "  12";
    second.nav = second.f2 = second.f3 = second.f4 = true;

    std::string line = screens.setLine();
    ASSERT_EQ(line.size(), 293u);
    EXPECT_EQ(line.substr(0, 9), "set exte ");
    EXPECT_EQ(line.substr(9, 57), "59|07|0a|ff|a2|Hello               |" + std::string(20, 'z') + "|");
    // The second record starts at 9 + 57 = 66; 15 characters cover its five numeric fields with
    // their separators.
    EXPECT_EQ(line.substr(66, 15), "00|12|00|00|1d|");
}

// The times on the wire also carry the two check boxes: 00|00 stands for a disabled screen and
// -1|-1 for a full-time one. prepareDownload has to run before setLine here, and it overrides
// whatever was typed, such as 12:34 on the disabled screen.
TEST(PresetScreensTest, DownloadTimesOfDisabledAndFullTimeScreens) {
    PresetScreens screens(PresetBank::Internal);
    screens.screen(0).minutes = "12";
    screens.screen(0).seconds = "34";
    screens.screen(0).disable = true;
    screens.screen(1).minutes = "05";
    screens.screen(1).fullTime = true;
    screens.screen(2).minutes = "01";
    screens.screen(2).seconds = "30";
    screens.prepareDownload();
    std::string line = screens.setLine();
    EXPECT_EQ(line.substr(9, 6), "00|00|");
    EXPECT_EQ(line.substr(9 + 57, 6), "-1|-1|");
    // A screen with neither box checked keeps its typed time.
    EXPECT_EQ(line.substr(9 + 2 * 57, 6), "01|30|");
}

// The handlers are called after the flag has changed, as with a check box that reports its click.
// The box clicked last wins and clears the other one.
TEST(PresetScreensTest, DisableAndFullTimeExcludeEachOther) {
    PresetScreens screens(PresetBank::Internal);
    PresetScreen& screen = screens.screen(2);
    screen.fullTime = true;
    screens.fullTimeClicked(2);
    EXPECT_FALSE(screen.timeEditable());
    screen.disable = true;  // "Disable" checked while "Full time" is
    screens.disableClicked(2);
    EXPECT_TRUE(screen.disable);
    EXPECT_FALSE(screen.fullTime);
    screen.fullTime = true;
    screens.fullTimeClicked(2);
    EXPECT_FALSE(screen.disable);
    EXPECT_TRUE(screen.fullTime);
    screen.fullTime = false;
    screens.fullTimeClicked(2);
    // Clearing "Full time" with "Disable" also off makes the time fields editable again.
    EXPECT_TRUE(screen.timeEditable());
}

TEST(PresetScreensTest, RangeChecks) {
    struct Case {
        long nextScreen;
        long repeat;
        bool accepted;
    };
    // The limits are inclusive: next screen takes 0 to 10 and repeat 0 to 255. A next screen of
    // 255, which an erased memory yields, is therefore rejected.
    const Case cases[] = {{0, 0, true}, {10, 255, true}, {11, 0, false}, {-1, 0, false}, {0, 256, false}, {0, -1, false}, {255, 0, false}};
    for (const Case& each : cases) {
        PresetScreens screens(PresetBank::Internal);
        screens.screen(3).nextScreen = each.nextScreen;
        screens.screen(3).repeat = each.repeat;
        auto error = screens.checkRanges();
        EXPECT_EQ(!error.has_value(), each.accepted) << each.nextScreen << " " << each.repeat;
        if (error) {
            EXPECT_EQ(error->screen, 3);
        }
    }
    // The error also names the field and its upper limit, beside the zero-based screen index
    // checked above.
    PresetScreens screens(PresetBank::Internal);
    screens.screen(1).repeat = 300;
    auto error = screens.checkRanges();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->field, PresetRangeError::Field::Repeat);
    EXPECT_EQ(error->maximum, 255);
}

TEST(PresetScreensTest, ReadsAReplyAtFixedPositions) {
    PresetScreens screens(PresetBank::Internal);
    // The first screen has ordinary values; the other four get the head of an erased memory.
    std::string line = reply(PresetBank::Internal, record("01|30|02|05|a2|", "  Hello   ", "World"),
                             "-1|-1|ff|ff|ff|");
    ASSERT_EQ(line.size(), 294u);
    EXPECT_EQ(screens.applyReply(line), 5);

    const PresetScreen& first = screens.screen(0);
    EXPECT_EQ(first.minutes, "01");
    EXPECT_EQ(first.seconds, "30");
    EXPECT_EQ(first.nextScreen, 2);
    EXPECT_EQ(first.repeat, 5);
    EXPECT_TRUE(first.backlight);
    EXPECT_TRUE(first.f5);
    EXPECT_TRUE(first.f1);
    EXPECT_FALSE(first.f2 || first.f3 || first.f4 || first.nav);
    // Trailing blanks are padding and are dropped, but leading ones belong to the text and stay.
    EXPECT_EQ(first.line1, "  Hello");
    EXPECT_EQ(first.line2, "World");
    EXPECT_FALSE(first.disable || first.fullTime);
    EXPECT_TRUE(first.timeEditable());

    // An erased EEPROM: full time, next screen and repeat 255, every flag on.
    const PresetScreen& second = screens.screen(1);
    EXPECT_TRUE(second.fullTime);
    EXPECT_FALSE(second.disable);
    EXPECT_EQ(second.minutes, "00");
    EXPECT_EQ(second.seconds, "01");
    EXPECT_EQ(second.nextScreen, 255);
    EXPECT_EQ(second.repeat, 255);
    // The reply says ff, but the seven flags cover only bf, so bit 0x40 is lost on reading.
    EXPECT_EQ(second.flags(), 0xbf);
    EXPECT_FALSE(second.timeEditable());
    EXPECT_TRUE(screens.checkRanges().has_value());  // 255 must be corrected before sending
}

// A reply has no separate field for the check boxes, so applyReply derives them from the times.
// Zero in both means disabled, and -1 in either one means full time. In both cases the time fields
// show 00 and 01 instead of the received values.
TEST(PresetScreensTest, ReplyTimesDecideDisableAndFullTime) {
    struct Case {
        const char* head;
        bool disable;
        bool fullTime;
        const char* minutes;
        const char* seconds;
    };
    const Case cases[] = {
        {"00|00|00|00|00|", true, false, "00", "01"},
        {"-1|-1|00|00|00|", false, true, "00", "01"},
        {"-1|20|00|00|00|", false, true, "00", "01"},
        {"20|-1|00|00|00|", false, true, "00", "01"},
        {"00|01|00|00|00|", false, false, "00", "01"},
        {"05|30|00|00|00|", false, false, "05", "30"},
        {"  |  |00|00|00|", true, false, "00", "01"},  // no digits read as 0
    };
    for (const Case& each : cases) {
        PresetScreens screens(PresetBank::Internal);
        // Both flags start out opposite to the expected result, so the case fails if applyReply
        // leaves one of them untouched.
        screens.screen(0).disable = !each.disable;
        screens.screen(0).fullTime = !each.fullTime;
        screens.applyReply(reply(PresetBank::Internal, record(each.head)));
        const PresetScreen& screen = screens.screen(0);
        EXPECT_EQ(screen.disable, each.disable) << each.head;
        EXPECT_EQ(screen.fullTime, each.fullTime) << each.head;
        EXPECT_EQ(screen.minutes, each.minutes) << each.head;
        EXPECT_EQ(screen.seconds, each.seconds) << each.head;
    }
}

// The 00:01 that a full-time reply leaves in the fields matters once the box is cleared: 00|00
// would be read back as a disabled screen, while 00|01 is a real time.
TEST(PresetScreensTest, UncheckingFullTimeAfterAReplySendsOneSecond) {
    PresetScreens screens(PresetBank::Internal);
    screens.applyReply(reply(PresetBank::Internal, record("-1|-1|00|00|00|")));
    screens.screen(0).fullTime = false;
    screens.fullTimeClicked(0);
    EXPECT_TRUE(screens.screen(0).timeEditable());
    screens.prepareDownload();
    EXPECT_EQ(screens.setLine().substr(9, 6), "00|01|");
}

TEST(PresetScreensTest, AReplyReplacesEdits) {
    PresetScreens screens(PresetBank::External);
    screens.screen(4).line1 = "edited";
    screens.screen(4).f3 = true;
    // Screen 4 comes from the default head with blank lines, so both edits must disappear.
    EXPECT_EQ(screens.applyReply(reply(PresetBank::External, record("00|05|00|00|00|"))), 5);
    EXPECT_EQ(screens.screen(4).line1, "");
    EXPECT_FALSE(screens.screen(4).f3);
}

// applyReply returns how many screens it filled, and screens beyond that count keep their
// contents.
TEST(PresetScreensTest, AShortReplyFillsOnlyCompleteRecords) {
    PresetScreens screens(PresetBank::Internal);
    for (int k = 0; k < 5; ++k) screens.screen(k).line1 = "kept";
    std::string line = reply(PresetBank::Internal, record("00|05|00|00|00|", "new"), "00|07|00|00|00|");

    // Two whole records and half of the third.
    EXPECT_EQ(screens.applyReply(line.substr(0, 9 + 57 * 2 + 30)), 2);
    EXPECT_EQ(screens.screen(0).line1, "new");
    EXPECT_EQ(screens.screen(1).seconds, "07");
    EXPECT_EQ(screens.screen(2).line1, "kept");
    EXPECT_EQ(screens.screen(2).minutes, "00");

    // Without the last separator every field is still there.
    EXPECT_EQ(screens.applyReply(line.substr(0, 293)), 5);
    EXPECT_EQ(screens.applyReply("get inte"), 0);
    EXPECT_EQ(screens.applyReply(""), 0);
}

// The lines are stored as the display's codes: typed text goes out mapped,
// and a record's codes come back as the characters the display shows.
TEST(PresetScreensTest, LinesUseTheDisplaysCharacters) {
    PresetScreens screens(PresetBank::Internal);
    screens.screen(0).line1 = "21.5\u00B0C \u00B5s";
    // The cut to 20 cells counts display characters, not the bytes of the typed string: 19 letters
    // and the first umlaut fit.
    screens.screen(0).line2 = std::string(19, 'x') + "\u00E4\u00F6";  // one cell each: the second is cut
    std::string line = screens.setLine();
    // The literal is split after \xDF because C is a hex digit and would otherwise be taken into
    // the escape.
    EXPECT_EQ(line.substr(9 + 15, 20), "21.5\xDF" "C \xE4s" + std::string(11, ' '));
    EXPECT_EQ(line.substr(9 + 36, 20), std::string(19, 'x') + "\xE1");
    EXPECT_EQ(line.size(), 293u);

    ASSERT_EQ(screens.applyReply(reply(PresetBank::Internal, record("00|05|00|00|00|", "21.5\xDF" "C", "\x03\xE1"))), 5);
    EXPECT_EQ(screens.screen(0).line1, "21.5\u00B0C");
    EXPECT_EQ(screens.screen(0).line2, "\\3\u00E4");  // a user character as its escape
    // which goes out as the code again
    EXPECT_EQ(screens.setLine().substr(9 + 36, 3), std::string("\x03\xE1 "));
}

// The values avoid the special times and out-of-range fields, so nothing may be normalised on the
// way. For k = 1 the head is 01|11|01|0a|81| and must come back unchanged.
TEST(PresetScreensTest, ReplyLinesRoundTripThroughTheSetLine) {
    PresetScreens screens(PresetBank::Internal);
    std::string body;
    for (int k = 0; k < 5; ++k) body += record("0" + std::to_string(k) + "|1" + std::to_string(k) + "|0" +
                                                   std::to_string(k) + "|0a|8" + std::to_string(k) + "|",
                                               "Line " + std::to_string(k), "Row " + std::to_string(k));
    ASSERT_EQ(screens.applyReply("get inte " + body), 5);
    std::string sent = screens.setLine();
    body.pop_back();  // the set line has no separator after the last field
    EXPECT_EQ(sent, "set inte " + body);
}

}  // namespace
}  // namespace zel
