/*
 * Checks how the panel reads and writes the line protocol, with neither a window nor a socket. A
 * server line goes into handleLine, which updates the values, the event lists or the picture and
 * returns a LineEffect telling the window what to do. In the other direction, functions such as
 * textLine and ledLine turn the current values into a command. Most tables use a new PanelState
 * for each case; the banner, LED and action tests carry one state from step to step, so the order
 * of their lines matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "zelpanel/FontGlyph.h"
#include "zelpanel/LineWords.h"
#include "zelpanel/PanelState.h"

namespace zel {
namespace {

// A small x in front means hexadecimal and a sign may follow it, so "x-1" is -1. Reading stops at
// the first character that does not fit: "x1g" gives 1, and "0x1f" gives 0 because it is decimal
// up to the x. A word without digits is 0.
TEST(LineWordsTest, ReadsNumbersLikeTheServer) {
    struct Case {
        const char* word;
        long value;
    };
    // The two longest words do not fit a long; they stop at its limits instead of wrapping round.
    const Case cases[] = {
        {"", 0},        {"12", 12},     {"-5", -5},     {"+7", 7},     {"x1f", 31},      {"x-1", -1},
        {"xFF", 255},   {"0x1f", 0},    {"X1F", 0},     {"12abc", 12}, {"abc", 0},       {"x", 0},
        {"x1g", 1},     {"--1", 0},     {"99999999999999999999999", LONG_MAX}, {"-99999999999999999999999", LONG_MIN},
    };
    for (const Case& each : cases) EXPECT_EQ(readProtocolNumber(each.word), each.value) << '"' << each.word << '"';
}

// Runs of separators count as one and leave no empty words. The tab stays inside "x1f\ta", which
// is therefore a single word.
TEST(LineWordsTest, SplitsAtSpacesAndLineEndsButNotTabs) {
    // The words are views into the text, not copies, so the text has to outlive them; a string
    // literal does.
    std::vector<std::string_view> words = splitWords("  set\r\nled   x1f\ta ");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "set");
    EXPECT_EQ(words[1], "led");
    EXPECT_EQ(words[2], "x1f\ta");
    EXPECT_TRUE(splitWords(" \r\n ").empty());
}

TEST(PanelStateTest, StartsWithTheInitialValues) {
    PanelState state;
    // This is the slider's position, not the number on the wire: position 64 goes out as contrast
    // 0.
    EXPECT_EQ(state.values.contrastPosition, 64);
    EXPECT_TRUE(state.values.displayOn);
    EXPECT_FALSE(state.values.cursorBlink);
    EXPECT_EQ(state.ledMask(), 0);
    EXPECT_EQ(state.values.fontNumber, 0);
    EXPECT_TRUE(state.values.line1.empty());
}

// A line without its number changes nothing, and command words are matched with their case, so
// "Set led 1" and "set LED 1" leave the panel as it was.
TEST(PanelStateTest, SetLinesMoveTheValues) {
    struct Case {
        const char* line;
        std::uint8_t ledMask;
        // Bit 1 is the blinking cursor, 2 the cursor and 4 the display. Higher bits are dropped,
        // so xf8 leaves 0 and switches the display off.
        std::uint8_t lcdBits;
        // Any non-zero value in the low 8 bits switches the light on: 2 does, while x100 has only
        // zeros there and does not.
        bool backlight;
        // The slider runs against the wire: its position is 64 minus the low 8 bits, and not below
        // 0. For 200 that would be -136, so it shows 0; 266 is read as 10 and gives 54.
        int contrastPosition;
    };
    // Each line is applied to a fresh panel: LEDs 0, lcd x04, backlight off, slider 64.
    const Case cases[] = {
        {"set led xff", 0xff, 0x04, false, 64},
        {"set led 255", 0xff, 0x04, false, 64},
        {"set led x1ff", 0xff, 0x04, false, 64},  // low 8 bits
        {"set led x40", 0x40, 0x04, false, 64},   // the unnamed bits are kept
        {"set led x80", 0x80, 0x04, false, 64},
        {"set lcd x05", 0x00, 0x05, false, 64},
        {"set lcd x03", 0x00, 0x03, false, 64},
        {"set lcd xf8", 0x00, 0x00, false, 64},
        {"set blight 1", 0x00, 0x04, true, 64},
        {"set blight 2", 0x00, 0x04, true, 64},
        {"set blight x100", 0x00, 0x04, false, 64},
        {"set contrast 10", 0x00, 0x04, false, 54},
        {"set contrast 0", 0x00, 0x04, false, 64},
        {"set contrast 64", 0x00, 0x04, false, 0},
        {"set contrast 200", 0x00, 0x04, false, 0},  // the slider stops at its end
        {"set contrast 266", 0x00, 0x04, false, 54},  // low 8 bits: 10
        {"set led", 0x00, 0x04, false, 64},
        {"set contrast", 0x00, 0x04, false, 64},
        {"Set led 1", 0x00, 0x04, false, 64},
        {"set LED 1", 0x00, 0x04, false, 64},
    };
    for (const Case& each : cases) {
        PanelState state;
        state.handleLine(each.line);
        EXPECT_EQ(state.ledMask(), each.ledMask) << each.line;
        EXPECT_EQ(state.lcdBits(), each.lcdBits) << each.line;
        EXPECT_EQ(state.values.backlight, each.backlight) << each.line;
        EXPECT_EQ(state.values.contrastPosition, each.contrastPosition) << each.line;
    }
}

// A line that is known but incomplete, such as "set led" or "notify", is ignored just like an
// unknown one. Of the "err" lines only "err flasher" has an effect, and words after "disconnected"
// do not matter.
TEST(PanelStateTest, ReportsWhatTheWindowMustDo) {
    struct Case {
        const char* line;
        LineEffect effect;
    };
    const Case cases[] = {
        {"disconnected", LineEffect::ConnectionDropped},
        {"disconnected now", LineEffect::ConnectionDropped},
        {"err flasher", LineEffect::FlasherMode},
        {"err", LineEffect::Ignored},
        {"err other", LineEffect::Ignored},
        // What a server answers one client alone, and the confirmation of a written bank.
        {"err not understood", LineEffect::Ignored},
        {"err module away", LineEffect::Ignored},
        {"err inte not written", LineEffect::Ignored},
        {"notify exte written", LineEffect::Ignored},
        {"Err flasher", LineEffect::Ignored},
        {"set led x01", LineEffect::Refresh},
        {"set led", LineEffect::Ignored},
        {"set clear", LineEffect::Refresh},
        {"set", LineEffect::Ignored},
        {"set font 1 x00", LineEffect::Ignored},
        {"notify", LineEffect::Ignored},
        {"notify other 1", LineEffect::Ignored},
        {"notify key x01 x02", LineEffect::KeyListChanged},
        {"notify ir 1 x02", LineEffect::IrListChanged},
        {"get inte 00|00|", LineEffect::InternalPresetReply},
        {"get exte 00|00|", LineEffect::ExternalPresetReply},
        {"get", LineEffect::Ignored},
        {"get other", LineEffect::Ignored},
        {"hello", LineEffect::Ignored},
        {"", LineEffect::Ignored},
        {"  \r\n", LineEffect::Ignored},
    };
    for (const Case& each : cases) {
        PanelState state;
        EXPECT_EQ(state.handleLine(each.line), each.effect) << '"' << each.line << '"';
    }
}

// The text begins right after the one space that follows the row word, so a second space belongs
// to it: "0 0  A" gives " A". The row is taken as a signed 8-bit number; 0 and below mean the
// first row, 1 and above the second. An empty text leaves the row alone.
TEST(PanelStateTest, TextLinesKeepEverythingAfterTheRowWord) {
    struct Case {
        const char* line;
        const char* line1;
        const char* line2;
    };
    // Each starts from a panel showing "one" and "two".
    const Case cases[] = {
        {"set text 0 1 Hello  world", "one", "Hello  world"},
        {"set text 0 0  A", " A", "two"},
        {"set text 0 0 A\\1B  ", "A\\1B  ", "two"},  // escapes and trailing spaces as received
        {"set text 7 0 x", "x", "two"},             // the column is not used
        {"set text 0 -4 low", "low", "two"},
        {"set text 0 xff low", "low", "two"},  // low 8 bits are -1
        {"set text 0 2 high", "one", "high"},
        {"set text 0 x101 high", "one", "high"},
        {"set text 0 0", "one", "two"},
        {"set text 0 0 ", "one", "two"},
        {"set text 0", "one", "two"},
        {"set text", "one", "two"},
    };
    for (const Case& each : cases) {
        PanelState state;
        // Two different texts show a write to the wrong row as well as a missing one.
        state.values.line1 = "one";
        state.values.line2 = "two";
        state.handleLine(each.line);
        EXPECT_EQ(state.values.line1, each.line1) << each.line;
        EXPECT_EQ(state.values.line2, each.line2) << each.line;
    }
}

TEST(PanelStateTest, ClearEmptiesBothTexts) {
    PanelState state;
    // A new state already has empty texts, so both rows are filled first to make the clearing
    // visible.
    state.values.line1 = "one";
    state.values.line2 = "two";
    EXPECT_EQ(state.handleLine("set clear"), LineEffect::Refresh);
    EXPECT_EQ(state.values.line1, "");
    EXPECT_EQ(state.values.line2, "");
}

// Codes are listed as two capital hex digits, whatever form they came in: decimal 26 becomes 1A.
// An infrared entry shows as many codes as its count says, filled up with 00 or cut short; a count
// of 0 or below lists none.
TEST(PanelStateTest, EventEntries) {
    struct Case {
        const char* line;
        // A null entry means that the list has to stay empty, so each line is also checked for
        // landing in the wrong list.
        const char* keyEntry;
        const char* irEntry;
    };
    const Case cases[] = {
        {"notify key x1a x02", "1A 02", nullptr},
        {"notify key 26", "1A 00", nullptr},
        {"notify key", "00 00", nullptr},
        {"notify ir 3 x10 x20 x30", nullptr, "[03] 10 20 30"},
        {"notify ir 2 x10", nullptr, "[02] 10 00"},
        {"notify ir 1 x10 x20", nullptr, "[01] 10"},
        {"notify ir 0 x10", nullptr, "[00]"},
        {"notify ir -2 x10", nullptr, "[-2]"},
        {"notify ir 12", nullptr, "[12] 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& each : cases) {
        PanelState state;
        state.handleLine(each.line);
        if (each.keyEntry != nullptr) {
            // ASSERT leaves the test at once, because back() on an empty list is undefined.
            ASSERT_EQ(state.keyEntries().size(), 1u) << each.line;
            EXPECT_EQ(state.keyEntries().back(), each.keyEntry);
        } else {
            EXPECT_TRUE(state.keyEntries().empty()) << each.line;
        }
        if (each.irEntry != nullptr) {
            ASSERT_EQ(state.irEntries().size(), 1u) << each.line;
            EXPECT_EQ(state.irEntries().back(), each.irEntry);
        } else {
            EXPECT_TRUE(state.irEntries().empty()) << each.line;
        }
    }
}

// The count stands in the entry as it was sent, but at most 255 codes follow. Without that limit
// this one line would build a text of about six billion characters.
TEST(PanelStateTest, AHugeInfraredCountListsNoMoreCodesThanAModuleCanSend) {
    PanelState state;
    state.handleLine("notify ir 2000000000 x01");
    ASSERT_EQ(state.irEntries().size(), 1u);
    const std::string& entry = state.irEntries().back();
    EXPECT_EQ(entry.rfind("[2000000000] 01 00 00", 0), 0u);
    // Each code takes three characters, a space and two digits: 12 for the bracketed count plus
    // 765 make 777.
    EXPECT_EQ(entry.size(), std::string("[2000000000]").size() + 3 * 255);
}

TEST(PanelStateTest, ListsKeepTheSevenNewestEntries) {
    PanelState state;
    // Eight events go to each list, so number 1 drops out and the oldest left is 2. Both lists are
    // limited on their own; the alternating lines do not push each other out.
    for (int key = 1; key <= 8; ++key) {
        state.handleLine("notify key " + std::to_string(key) + " 0");
        state.handleLine("notify ir 1 " + std::to_string(key));
    }
    ASSERT_EQ(state.keyEntries().size(), 7u);
    EXPECT_EQ(state.keyEntries().front(), "02 00");
    EXPECT_EQ(state.keyEntries().back(), "08 00");
    ASSERT_EQ(state.irEntries().size(), 7u);
    EXPECT_EQ(state.irEntries().front(), "[01] 02");
    EXPECT_EQ(state.irEntries().back(), "[01] 08");
}

TEST(PanelStateTest, ActionLines) {
    PanelState state;
    state.values.line1 = std::string(30, 'a') + std::string(20, 'b');
    state.values.line2 = "A\\1B";
    // A row is cut at 40 characters: the 30 a's and the first 10 of the 20 b's.
    EXPECT_EQ(state.textLine(0), "set text 0 0 " + std::string(30, 'a') + std::string(10, 'b'));
    EXPECT_EQ(state.textLine(1), "set text 0 1 A\\1B");
    EXPECT_EQ(PanelState::clearLine(), "set clear");

    EXPECT_EQ(state.backlightLine(), "set blight 0");
    state.values.backlight = true;
    EXPECT_EQ(state.backlightLine(), "set blight 1");

    // The sent value is 64 minus the slider position, the reverse of what handleLine does: 64
    // gives 0, 0 gives 64 and 54 gives 10.
    EXPECT_EQ(state.contrastLine(), "set contrast 0");
    state.values.contrastPosition = 0;
    EXPECT_EQ(state.contrastLine(), "set contrast 64");
    state.values.contrastPosition = 54;
    EXPECT_EQ(state.contrastLine(), "set contrast 10");

    // "LCD on/off" starts checked, so the first click on "Cursor blink" sends x05.
    state.values.cursorBlink = true;
    EXPECT_EQ(state.lcdLine(), "set lcd x05");
    state.values.displayOn = false;
    state.values.cursorOn = true;
    // Blinking cursor 1 plus cursor 2 make x03; the 4 for the display is gone.
    EXPECT_EQ(state.lcdLine(), "set lcd x03");
}

// The row boxes hold text as it reads; the wire carries the display's codes,
// escaped. Each case: what the box holds, the row it sends, and what the box
// shows when the server announces that row back.
TEST(PanelStateTest, RowTextUsesTheDisplaysCharactersBothWays) {
    struct Case {
        const char* typed;
        std::string wire;
        const char* shown;
    };
    const Case cases[] = {
        {"21.5\u00B0C \u00B5", "21.5\xDF" "C \xE4", "21.5\u00B0C \u00B5"},
        // the yen sign is the code of the protocol's escape; escapes stay as typed
        {"\u00A5 A\\1B", "\\\\ A\\1B", "\u00A5 A\\1B"},
        // a katakana with its sound mark takes two cells, as the display draws it
        {"\u30AC\u00E4", "\xB6\xDE\xE1", "\uFF76\uFF9E\u00E4"},
        {"\u03C0r\u00B2 \u2192", "\xF7r? \x7E", "\u03C0r? \u2192"},  // no superscript two on the display
        {"end\\", "end\\", "end\\"},  // a backslash at the very end is the code 0
    };
    for (const Case& each : cases) {
        PanelState state;
        state.values.line1 = each.typed;
        EXPECT_EQ(state.textLine(0), "set text 0 0 " + each.wire) << each.typed;
        // The row comes back as the second one, so the result cannot be mistaken for the typed
        // text still held in line1.
        state.handleLine("set text 0 1 " + each.wire);
        EXPECT_EQ(state.values.line2, each.shown) << each.wire;
    }

    // A row written by another client shows as the display shows it, and the
    // picture keeps the module's own codes.
    PanelState state;
    state.handleLine("set text 0 0 21.5\xDF" "C \\3");
    EXPECT_EQ(state.values.line1, "21.5\u00B0C \\3");
    // "21.5" fills cells 0 to 3, so the degree sign is in cell 4. The escape \3 takes a single
    // cell, number 7, and holds the code 3 there, although the text keeps both of its characters.
    EXPECT_EQ(state.picture.lcd.cells[0][4], 0xDF);
    EXPECT_EQ(state.picture.lcd.cells[0][7], 3);

    // The 40 cells the panel sends count display cells, not bytes of UTF-8.
    state.values.line1 = std::string(39, 'a') + "\u00B0\u00B0";
    EXPECT_EQ(state.textLine(0), "set text 0 0 " + std::string(39, 'a') + "\xDF");
}

// Older servers never say the mode: nothing changes for them. Flasher mode
// keeps the controls, so that the server's "err flasher" ends the panel.
TEST(PanelStateTest, BannerSaysAwayAndFlasherMode) {
    PanelState state;
    EXPECT_EQ(state.bannerText(), "");
    struct Step {
        const char* line;
        LineEffect effect;
        const char* banner;
        bool controls;
    };
    const char* flasher = "Device in flashing mode - normal actions not permitted";
    const Step steps[] = {
        {"notify mode flasher", LineEffect::AvailabilityChanged, flasher, true},
        {"notify module away", LineEffect::AvailabilityChanged, flasher, false},
        {"notify mode keyboard", LineEffect::AvailabilityChanged, "Module away", false},
        {"notify mode bootloader", LineEffect::Ignored, "Module away", false},
        {"notify mode", LineEffect::Ignored, "Module away", false},
        {"notify module back", LineEffect::AvailabilityChanged, "", true},
    };
    // All steps share one state: the third shows "Module away" only because the second line is
    // still in effect.
    for (const Step& step : steps) {
        EXPECT_EQ(state.handleLine(step.line), step.effect) << step.line;
        EXPECT_EQ(state.bannerText(), step.banner) << step.line;
        EXPECT_EQ(state.controlsEnabled(), step.controls) << step.line;
    }
    EXPECT_EQ(state.handleLine("err flasher"), LineEffect::FlasherMode);

    // In flasher mode the picture is dark; it comes back as it was.
    state.handleLine("set blight 1");
    state.handleLine("set led x3f");
    state.handleLine("notify mode flasher");
    ModulePicture dark = state.shownPicture();
    // The three are joined with "or", so a single lit part is enough to fail.
    EXPECT_FALSE(dark.lcd.displayOn || dark.lcd.backlight || dark.leds != 0);
    state.handleLine("notify mode keyboard");
    ModulePicture lit = state.shownPicture();
    EXPECT_TRUE(lit.lcd.displayOn && lit.lcd.backlight && lit.leds == 0x3f);
}

// Box n stands for bit n: F1 and F3 give 2 + 8 = x0a. Bits 6 and 7, set by the server, have to
// survive a click on another box, so xc1 with bit 2 added becomes xc5.
TEST(PanelStateTest, LedLinesCarryTheUnnamedBits) {
    PanelState state;
    state.values.leds[1] = true;  // F1
    EXPECT_EQ(state.ledLine(), "set led x02");
    state.values.leds[3] = true;  // F3
    EXPECT_EQ(state.ledLine(), "set led x0a");

    state.handleLine("set led xff");
    state.values.leds[0] = false;  // Nav unchecked
    EXPECT_EQ(state.ledLine(), "set led xfe");
    state.handleLine("set led xc1");
    state.values.leds[2] = true;
    EXPECT_EQ(state.ledLine(), "set led xc5");
}

TEST(PanelStateTest, FontLineUsesTheChosenNumber) {
    PanelState state;
    FontGlyph glyph;
    state.values.fontNumber = 7;
    // A new glyph is blank. Each of its eight rows is followed by a space, the last one too, so
    // the line ends with one.
    EXPECT_EQ(state.fontLine(glyph), "set font 7 x00 x00 x00 x00 x00 x00 x00 x00 ");
}

// onFor gives a line for 1 to 65534 and nothing outside that range. It has to refuse 0 and -1,
// which on the wire mean off and on rather than a duration.
TEST(RelayCommandTest, LinesAndRange) {
    EXPECT_EQ(RelayCommand::on(), "set relay -1");
    EXPECT_EQ(RelayCommand::off(), "set relay 0");
    EXPECT_EQ(RelayCommand::onFor(1), "set relay 1");
    EXPECT_EQ(RelayCommand::onFor(65534), "set relay 65534");
    EXPECT_FALSE(RelayCommand::onFor(65535));  // the module's "on for good"
    EXPECT_TRUE(RelayCommand::onFor(RelayCommand::kInitialMs));
    EXPECT_FALSE(RelayCommand::onFor(0));
    EXPECT_FALSE(RelayCommand::onFor(-1));
    EXPECT_FALSE(RelayCommand::onFor(65536));
}

TEST(PanelStateTest, HostAndPort) { EXPECT_EQ(PanelState::hostAndPort("localhost", 10000), "localhost:10000"); }

}  // namespace
}  // namespace zel
