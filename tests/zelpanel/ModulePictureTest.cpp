// The picture of the module that the panel keeps from the server's lines.
#include <gtest/gtest.h>

#include <string>

#include "zelpanel/PanelState.h"

namespace zel {
namespace {

// Returns the row as raw cells, with its padding blanks and any user character codes such as 0x01.
std::string rowText(const LcdScreen& screen, int row) {
    const auto& cells = screen.cells[static_cast<std::size_t>(row)];
    return std::string(cells.begin(), cells.end());
}

TEST(ModulePictureTest, FollowsTheGreetingAndLaterLines) {
    PanelState state;
    for (const char* line : {"set led x23", "set lcd x06", "set blight 1", "set contrast 22",
                             "set text 0 0 A\\1B\\\\ end", "set text 0 1 second row, 20 chars!"}) {
        EXPECT_EQ(state.handleLine(line), LineEffect::Refresh) << line;
    }
    // A reference to the live picture, so the checks further down see the effect of later lines
    // without fetching it again.
    const ModulePicture& picture = state.picture;
    EXPECT_EQ(picture.leds, 0x23);
    EXPECT_TRUE(picture.lcd.backlight);
    EXPECT_TRUE(picture.lcd.displayOn);
    EXPECT_EQ(picture.lcd.contrast, 22);
    // Eight characters arrive and 12 blanks fill the row to 20. The literal is split after \x01
    // because the B would otherwise be read as another hex digit.
    EXPECT_EQ(rowText(picture.lcd, 0), std::string("A\x01" "B\\ end") + std::string(12, ' '));
    // The 21st character, the exclamation mark, is cut off rather than carried into another row.
    EXPECT_EQ(rowText(picture.lcd, 1), "second row, 20 chars");

    // Text typed but not sent is no part of the module.
    state.values.line1 = "typed, not sent";
    state.values.backlight = false;
    state.handleLine("set blight 0");
    state.handleLine("set lcd x00");
    EXPECT_FALSE(picture.lcd.backlight);
    EXPECT_FALSE(picture.lcd.displayOn);
    // Switching the display off hides the text but does not erase it; only the clear line below
    // blanks the cells.
    EXPECT_EQ(rowText(picture.lcd, 0)[0], 'A');

    state.handleLine("set clear");
    EXPECT_EQ(rowText(picture.lcd, 0), std::string(20, ' '));
    EXPECT_EQ(rowText(picture.lcd, 1), std::string(20, ' '));
}

TEST(ModulePictureTest, LearnsUserCharactersFromFontLines) {
    struct Case {
        const char* line;
        int character;
        GlyphRows rows;
    };
    // Numbers may be decimal or hex with a leading x, for the character as well as for its rows:
    // x07 names character 7, and a row of 31 equals x1f.
    const Case cases[] = {
        {"set font 3 x0e x11 x11 x1f x11 x11 x11 x00 ", 3, {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11, 0x00}},
        {"set font 0 1 2 3 4 5 6 7 31", 0, {1, 2, 3, 4, 5, 6, 7, 31}},
        // The character RAM holds eight: number 9 is character 1.
        {"set font 9 x1f x00 x00 x00 x00 x00 x00 x1f", 1, {0x1f, 0, 0, 0, 0, 0, 0, 0x1f}},
        {"set font x07 x01 x02 x04 x08 x10 x08 x04 x02 ", 7, {1, 2, 4, 8, 16, 8, 4, 2}},
    };
    for (const Case& each : cases) {
        // A fresh state for each case, so that no glyph can be left over from an earlier line.
        PanelState state;
        EXPECT_EQ(state.handleLine(each.line), LineEffect::Refresh) << each.line;
        EXPECT_EQ(state.picture.lcd.userCharacters[each.character], each.rows) << each.line;
    }

    PanelState state;
    // Seven rows instead of eight: the line is refused as a whole, and the comparison with an
    // empty set shows that no row of it was stored.
    EXPECT_EQ(state.handleLine("set font 2 x1f x1f x1f x1f x1f x1f x1f"), LineEffect::Ignored);
    EXPECT_EQ(state.handleLine("set font"), LineEffect::Ignored);
    EXPECT_EQ(state.picture.lcd.userCharacters, UserCharacters{});
}

TEST(ModulePictureTest, RelayFollowsAnnouncedAndOwnLines) {
    struct Case {
        const char* line;
        RelayState::Mode mode;
        long milliseconds;
    };
    // The results fit a value cut to 16 bits: -1 becomes 65535, which means on without a limit,
    // and 65537 becomes 1, a pulse of one millisecond. Unlike in font lines, x10 is not read as
    // hex here and counts as 0.
    const Case cases[] = {
        {"set relay -1", RelayState::Mode::On, 0},       {"set relay 65535", RelayState::Mode::On, 0},
        {"set relay 1500", RelayState::Mode::Timed, 1500}, {"set relay 65537", RelayState::Mode::Timed, 1},
        {"set relay 0", RelayState::Mode::Off, 0},       {"set relay x10", RelayState::Mode::Off, 0},
    };
    for (const Case& each : cases) {
        PanelState announced;
        EXPECT_EQ(announced.handleLine(each.line), LineEffect::RelayChanged) << each.line;
        EXPECT_EQ(announced.picture.relay.mode, each.mode) << each.line;
        EXPECT_EQ(announced.picture.relay.milliseconds, each.milliseconds) << each.line;
        // The same line must give the same mode whether the server announced it or the panel sent
        // it.
        PanelState sent;
        EXPECT_EQ(sent.learnFromSentLine(each.line), LineEffect::RelayChanged) << each.line;
        EXPECT_EQ(sent.picture.relay.mode, each.mode) << each.line;
    }

    PanelState state;
    state.learnFromSentLine("set relay 500");
    // The end of the time switches off a timed relay only; the second half shows that one switched
    // on for good stays on.
    state.relayTimeElapsed();
    EXPECT_EQ(state.picture.relay.mode, RelayState::Mode::Off);
    state.learnFromSentLine("set relay -1");
    state.relayTimeElapsed();
    EXPECT_EQ(state.picture.relay.mode, RelayState::Mode::On);

    // Of its own lines the panel learns only those a server need not announce.
    EXPECT_EQ(state.learnFromSentLine("set font 1 1 1 1 1 1 1 1 1 "), LineEffect::Refresh);
    // The first 1 in the line is the character number and the other eight are its rows, so row 7
    // is the last value.
    EXPECT_EQ(state.picture.lcd.userCharacters[1][7], 1);
    EXPECT_EQ(state.learnFromSentLine("set blight 1"), LineEffect::Ignored);
    EXPECT_EQ(state.learnFromSentLine("set text 0 0 sent"), LineEffect::Ignored);
    // The two ignored lines must leave no trace: the backlight is still off and the first cell
    // still blank, as in a new state.
    EXPECT_FALSE(state.picture.lcd.backlight);
    EXPECT_EQ(state.picture.lcd.cells[0][0], ' ');
}

TEST(ModulePictureTest, ModuleAwayAndBack) {
    PanelState state;
    EXPECT_EQ(state.handleLine("notify module away"), LineEffect::AvailabilityChanged);
    EXPECT_TRUE(state.picture.away);
    // Near misses: a missing last word, an unknown one, a wrong first word and a plural. Each must
    // be ignored and leave the module marked as away.
    for (const char* unknown : {"notify module", "notify module gone", "err module away", "notify modules away"}) {
        EXPECT_EQ(state.handleLine(unknown), LineEffect::Ignored) << unknown;
    }
    EXPECT_TRUE(state.picture.away);
    EXPECT_EQ(state.handleLine("notify module back"), LineEffect::AvailabilityChanged);
    EXPECT_FALSE(state.picture.away);
}

}  // namespace
}  // namespace zel
