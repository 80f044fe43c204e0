// Topics to protocol lines and lines to topics, and the bounded queues
// between them, without a broker.
#include <gtest/gtest.h>

#include "mqtt/CommandSlots.h"
#include "mqtt/Commands.h"
#include "mqtt/LineTranslator.h"
#include "mqtt/Outbox.h"
#include "mqtt/RowText.h"

namespace zel::mqtt {
namespace {

// Fills up to the row's 20 cells, counted in bytes. Expected rows are therefore written in the
// display's own codes, one byte per cell, not in UTF-8.
std::string padded(std::string text) {
    text.resize(kRowLength, ' ');
    return text;
}

TEST(RowTextTest, TextBecomesExactlyOneRow) {
    EXPECT_EQ(displayRowFromUtf8("Hello"), padded("Hello"));
    EXPECT_EQ(displayRowFromUtf8(""), padded(""));
    // The boundary from both sides: 20 characters pass unchanged with no padding, and of 21 the
    // last is cut off.
    EXPECT_EQ(displayRowFromUtf8("exactly twenty chars"), "exactly twenty chars");
    EXPECT_EQ(displayRowFromUtf8("twenty-one characters"), "twenty-one character");
    // A character the display lacks takes one cell, however many bytes it has in UTF-8.
    EXPECT_EQ(displayRowFromUtf8("a\xf0\x9f\x99\x82z"), padded("a?z"));
    // Control characters never reach a protocol line, where CR or LF would end it.
    EXPECT_EQ(displayRowFromUtf8("one\ntwo\rthree"), padded("one?two?three"));
}

TEST(RowTextTest, InvalidUtf8IsRefused) {
    // In order: a byte UTF-8 never uses, two lead bytes whose continuation is absent, an overlong
    // slash, a surrogate (U+D800), and U+110000, one past the last code point.
    for (const char* bad : {"\xff", "caf\xe9", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(displayRowFromUtf8(bad)) << testing::PrintToString(bad);
    }
}

TEST(RowTextTest, RowsReadBackWithoutTrailingSpacesAndBlankAsOneSpace) {
    // Only trailing spaces are padding. Leading ones place the text on the display and must
    // survive.
    EXPECT_EQ(rowStateFromDisplayRow(padded("  Hello")), "  Hello");
    // An empty retained message would delete the row's topic.
    EXPECT_EQ(rowStateFromDisplayRow(padded("")), " ");
    // User characters (codes 0 to 15) have no Unicode counterpart.
    EXPECT_EQ(rowStateFromDisplayRow(std::string("A\x01" "B", 3)), "A?B");
    // A row is 20 cells, whatever the line carried.
    EXPECT_EQ(rowStateFromDisplayRow(std::string(30, 'x')), std::string(20, 'x'));
}

TEST(RowTextTest, EveryCodeReadsAsAtMostTwoCodePoints) {
    // Twenty cells of any one code fit the state's declared maximum.
    for (int code = 0; code < 256; ++code) {
        std::string row(kRowLength, static_cast<char>(code));
        EXPECT_LE(codePointCount(rowStateFromDisplayRow(row)), kRowStateMax) << code;
    }
    // Code 0xf8 reads as two code points, so a full row of it gives 20 times 2, which is 40. The
    // loop above thus needs kRowStateMax to be 40 or more.
    EXPECT_EQ(codePointCount(rowStateFromDisplayRow(std::string(kRowLength, '\xf8'))), 40u);
}

TEST(RowTextTest, TheTwoCodePointCharactersGoBackToTheirOwnCodes) {
    // What a row is published as, typed back, shows the same row.
    std::string row = padded("\xf8=3 m\xe9 \xf8");
    // Reading back has to join the two code points of 0xf8 into one cell. Taken singly, they would
    // use two cells and push the rest of the row to the right.
    EXPECT_EQ(displayRowFromUtf8(rowStateFromDisplayRow(row)), row);
}

// Each case puts something awkward behind or across the point where reading stops: an invalid
// byte, a character cut in half, and a combining mark that still belongs to the twentieth cell.
TEST(RowTextTest, OnlyWhatARowCanShowIsRead) {
    // Bytes past what 20 cells can take are never looked at, not even to check them.
    EXPECT_EQ(displayRowFromUtf8(std::string(200, 'a') + "\xff"), std::string(20, 'a'));
    // The cut falls inside a character: it is left out, not taken as invalid UTF-8.
    std::string emoji = "\xf0\x9f\x99\x82";
    std::string text = "aaa";
    // Three letters and 26 emoji of four bytes make 107 bytes. The letters shift the emoji to
    // start at bytes 3, 7, 11 and so on, so a limit divisible by four cuts through one. The 20
    // cells hold the letters and 17 question marks.
    for (int i = 0; i < 26; ++i) text += emoji;
    ASSERT_GT(text.size(), kRowPayloadLimit);
    EXPECT_EQ(displayRowFromUtf8(text), "aaa" + std::string(17, '?'));
    // The last shown cell still takes the mark that follows it.
    EXPECT_EQ(displayRowFromUtf8(std::string(19, 'x') + "a\xcc\x88" + std::string(1000, 'z')),
              std::string(19, 'x') + "\xe1");
}

TEST(RowTextTest, TheDegreeSignIsTheDisplaysOwnDegreeSign) {
    // The display's character ROM has the degree sign at 0xDF.
    EXPECT_EQ(displayRowFromUtf8("21.5\xc2\xb0" "C"), padded("21.5\xdf" "C"));
    // The literal is split before the C because C is a hex digit and would otherwise be read as
    // part of the escape.
    EXPECT_EQ(rowStateFromDisplayRow(padded("21.5\xdf" "C")), "21.5\xc2\xb0" "C");
}

TEST(CommandsTest, PayloadsBecomeCommandsOrAreMalformed) {
    struct Case {
        Control control;
        const char* payload;
        std::optional<std::int32_t> value;  // nothing: malformed
    };
    // ON and OFF are taken in either case and with spaces around them, but 1 is no substitute for
    // ON. Contrast accepts 0 to 255. A relay number must lie in 1 to 65534: 0 and 65535 are
    // refused as numbers, since off and on without a time have words of their own.
    const Case cases[] = {
        {Control::LedNav, "ON", 1},        {Control::LedF5, "off", 0},     {Control::LedF1, " On ", 1},
        {Control::LedF2, "1", {}},         {Control::LedF3, "", {}},       {Control::Backlight, "OFF", 0},
        {Control::Backlight, "dim", {}},   {Control::Contrast, "0", 0},    {Control::Contrast, "255", 255},
        {Control::Contrast, "256", {}},    {Control::Contrast, "-1", {}},  {Control::Contrast, "22.5", {}},
        {Control::Contrast, "x16", {}},    {Control::Relay, "ON", kRelayOn}, {Control::Relay, "off", kRelayOff},
        {Control::Relay, "1500", 1500},    {Control::Relay, "65534", 65534}, {Control::Relay, "0", {}},
        {Control::Relay, "65535", {}},     {Control::Relay, "-1", {}},     {Control::Relay, "1.5", {}},
        {Control::Clear, "PRESS", 0},      {Control::Clear, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(controlTopic(c.control)) + " <- '" + c.payload + "'");
        ParsedCommand parsed = parseCommand(c.control, c.payload);
        // An assertion rather than an expectation: a mismatch ends the test here, before the empty
        // optional would be read below.
        ASSERT_EQ(parsed.command.has_value(), c.value.has_value());
        if (parsed.command) {
            EXPECT_EQ(parsed.command->value, *c.value);
        } else {
            // A refused payload has to come with a text saying what would have been accepted.
            EXPECT_FALSE(parsed.expected.empty());
        }
    }
}

TEST(CommandsTest, CommandsBecomeProtocolLines) {
    // The command is dereferenced unchecked, so only valid payloads may be passed. The mask
    // matters to the LED controls alone.
    auto line = [](Control control, const char* payload, std::uint8_t mask = 0) {
        return commandLine(*parseCommand(control, payload).command, mask);
    };
    // The text begins right after the column and row numbers and one space, and is filled to 20
    // cells. Row1 is row 0 on the line, Row2 is row 1, and a leading space of the payload is kept.
    EXPECT_EQ(line(Control::Row1, "Hi"), "set text 0 0 Hi                  ");
    EXPECT_EQ(line(Control::Row2, " x"), "set text 0 1  x                  ");
    // The display shows the yen sign at the code of the backslash, the
    // protocol's escape character: it travels doubled. The display has no
    // backslash of its own.
    EXPECT_EQ(line(Control::Row1, "a\xc2\xa5" "1"), "set text 0 0 a\\\\1                 ");
    EXPECT_EQ(line(Control::Row1, "a\\1"), "set text 0 0 a?1                 ");
    // One LED changes its own bit and leaves the others as the server showed them.
    EXPECT_EQ(line(Control::LedF1, "ON", 0x21), "set led x23");
    // Nav is bit 0 and F1 to F5 are bits 1 to 5. Above, 0x21 with F1's 0x02 gives 0x23; here 0x3f
    // without F5's 0x20 gives 0x1f.
    EXPECT_EQ(line(Control::LedF5, "OFF", 0x3f), "set led x1f");
    EXPECT_EQ(line(Control::LedNav, "ON", 0x00), "set led x01");
    EXPECT_EQ(line(Control::Backlight, "ON"), "set blight 1");
    EXPECT_EQ(line(Control::Contrast, "40"), "set contrast 40");
    // ON without a time travels as -1, although a payload of "-1" is refused. A number switches
    // the relay on for that time.
    EXPECT_EQ(line(Control::Relay, "ON"), "set relay -1");
    EXPECT_EQ(line(Control::Relay, "OFF"), "set relay 0");
    EXPECT_EQ(line(Control::Relay, "250"), "set relay 250");
}

TEST(CommandsTest, AMessageFillsBothRows) {
    struct Case {
        const char* payload;
        const char* first;
        const char* second;
    };
    // A line feed separates the rows, a carriage return before it is dropped, and a third line is
    // ignored. Without a line feed the text is cut after 20 cells, at a word's end or not:
    // "Washing machine has " is exactly 20 long. A leading line feed leaves the first row blank.
    const Case cases[] = {
        {"Door open\nGarage", "Door open", "Garage"},
        {"Door open\r\nGarage\r\nthird line", "Door open", "Garage"},
        {"Washing machine has finished", "Washing machine has ", "finished"},
        {"only one", "only one", ""},
        {"\nsecond", "", "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.payload));
        ParsedCommand parsed = parseCommand(Control::Notify, c.payload);
        ASSERT_TRUE(parsed.command);
        // A message holds both rows in the one field, 40 cells with the first row in front.
        EXPECT_EQ(parsed.command->row, padded(c.first) + padded(c.second));
    }
    EXPECT_FALSE(parseCommand(Control::Notify, "caf\xe9").command);
    // Invalid UTF-8 in either row refuses the whole message, so a valid first row is not shown
    // alone.
    EXPECT_FALSE(parseCommand(Control::Notify, "ok\ncaf\xe9").command);
    EXPECT_EQ(commandLine(*parseCommand(Control::Clear, "PRESS").command, 0), "set clear");
}

// The prefix stops before the value, so an echo is recognised whatever value it reports. Each row
// has its own prefix, while the LEDs share one because their line carries the whole mask. Clear
// takes no value and so has no trailing space.
TEST(CommandsTest, EachEchoedCommandWaitsForItsOwnEcho) {
    auto echo = [](Control control, const char* payload) { return echoPrefix(*parseCommand(control, payload).command); };
    EXPECT_EQ(echo(Control::Row2, "x"), "set text 0 1 ");
    EXPECT_EQ(echo(Control::LedF3, "ON"), "set led ");
    EXPECT_EQ(echo(Control::Backlight, "ON"), "set blight ");
    EXPECT_EQ(echo(Control::Contrast, "3"), "set contrast ");
    EXPECT_EQ(echo(Control::Relay, "ON"), "set relay ");
    EXPECT_EQ(echo(Control::Clear, "PRESS"), "set clear");
}

// Besides collecting topic and payload, this fails the test if a publication is marked as an
// event, so each caller also checks that its lines give state.
std::vector<std::pair<std::string, std::string>> states(const Translation& translation) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const Publication& publication : translation.publications) {
        EXPECT_FALSE(publication.event);
        found.emplace_back(publication.topic, publication.payload);
    }
    return found;
}

TEST(LineTranslatorTest, GreetingAndEchoesBecomeState) {
    using States = std::vector<std::pair<std::string, std::string>>;
    LineTranslator translator;
    // One LED line reports all six LEDs. 0x22 has bits 1 and 5 set, so F1 and F5 are on and the
    // others off.
    EXPECT_EQ(states(translator.translate("set led x22")),
              (States{{"led/nav", "OFF"}, {"led/f1", "ON"}, {"led/f2", "OFF"}, {"led/f3", "OFF"}, {"led/f4", "OFF"},
                      {"led/f5", "ON"}}));
    // The translator remembers the last mask because a command for one LED needs it: commandLine
    // changes a single bit of it.
    EXPECT_EQ(translator.ledMask(), 0x22);
    EXPECT_EQ(states(translator.translate("set blight 1")), (States{{"backlight", "ON"}}));
    EXPECT_EQ(states(translator.translate("set blight 0")), (States{{"backlight", "OFF"}}));
    EXPECT_EQ(states(translator.translate("set contrast 22")), (States{{"contrast", "22"}}));
    EXPECT_EQ(states(translator.translate("set text 0 0     ZEL-COR-2x20    ")), (States{{"row/1", "    ZEL-COR-2x20"}}));
    // On the line this is a, two backslashes, b, a backslash and 3. The doubled backslash is the
    // code the display shows as a yen sign; the single one with its digit is user character 3,
    // which reads as a question mark.
    EXPECT_EQ(states(translator.translate("set text 0 1 a\\\\b\\3               ")), (States{{"row/2", "a\xc2\xa5" "b?"}}));
    EXPECT_EQ(states(translator.translate("set clear")), (States{{"row/1", " "}, {"row/2", " "}}));
    EXPECT_EQ(states(translator.translate("set text 0 1                     ")), (States{{"row/2", " "}}));
    EXPECT_EQ(states(translator.translate("notify module away")), (States{{"module", "away"}}));
    EXPECT_EQ(states(translator.translate("notify module back")), (States{{"module", "present"}}));
    // Valid lines without a topic, errors and unknown text all publish nothing. The text line
    // among them starts at column 5, so it does not give the whole row and cannot stand as its
    // state.
    for (const char* quiet : {"set lcd x04", "set font 3 x00 x0a x00 x11 x0e x00 x00 x00", "get inte xyz",
                              "err flasher", "err module away", "set text 5 1 partial", "hello"}) {
        EXPECT_TRUE(translator.translate(quiet).publications.empty()) << quiet;
    }
}

TEST(LineTranslatorTest, KeysAndInfraredBecomeOneEventEach) {
    LineTranslator translator;
    Translation key = translator.translate("notify key x1a x02");
    ASSERT_EQ(key.publications.size(), 1u);
    EXPECT_TRUE(key.publications[0].event);
    EXPECT_EQ(key.publications[0].topic, "key");
    EXPECT_EQ(key.publications[0].payload, R"({"event_type":"key","codes":"1a 02"})");
    // The codes are also handed over outside the JSON, for keys only; the infrared line below
    // leaves this field empty.
    EXPECT_EQ(key.keyCodes, "1a 02");
    // The 3 is the number of codes that follow and is not one of them, so it does not appear in
    // the payload.
    Translation ir = translator.translate("notify ir 3 x10 x20 xff");
    ASSERT_EQ(ir.publications.size(), 1u);
    EXPECT_EQ(ir.publications[0].topic, "ir");
    EXPECT_EQ(ir.publications[0].payload, R"({"event_type":"ir","codes":"10 20 ff"})");
    EXPECT_FALSE(ir.keyCodes);
}

TEST(LineTranslatorTest, RelayLinesGiveStateAndTime) {
    LineTranslator translator;
    struct Case {
        const char* line;
        const char* state;
        std::uint16_t time;
    };
    // The topic only tells ON from OFF; the time is returned beside it. The line's -1 becomes
    // 0xFFFF in 16 bits, the one value above the largest time a command may give, 65534.
    for (const Case& c : {Case{"set relay -1", "ON", 0xFFFF}, Case{"set relay 0", "OFF", 0},
                          Case{"set relay 250", "ON", 250}}) {
        Translation translation = translator.translate(c.line);
        EXPECT_EQ(states(translation), (std::vector<std::pair<std::string, std::string>>{{"relay", c.state}})) << c.line;
        EXPECT_EQ(translation.relayTime, c.time) << c.line;
    }
    // Until then nobody knows the relay's state, and a retained one from the last run would be stale.
    std::vector<Publication> start = statesAtStart();
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].topic, "relay");
    EXPECT_EQ(start[0].payload, "None");
}

// For valid payloads only, as the optional is dereferenced unchecked.
Command command(Control control, const char* payload) { return *parseCommand(control, payload).command; }

TEST(CommandSlotsTest, TheNewestCommandPerControlWinsAndKeepsItsPlace) {
    CommandSlots slots;
    slots.put(command(Control::Row1, "first"));
    slots.put(command(Control::Contrast, "10"));
    // Each put replaces the waiting command for the same control, so 10,000 messages take one slot
    // and memory stays bounded.
    for (int i = 0; i < 10000; ++i) slots.put(command(Control::Row1, ("flood " + std::to_string(i)).c_str()));
    slots.put(command(Control::Contrast, "20"));
    EXPECT_EQ(slots.size(), 2u);
    // Row1 was put first and still comes first, although its text was replaced many times since.
    // Contrast follows with the newer value, 20 instead of 10.
    auto first = slots.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->control, Control::Row1);
    EXPECT_EQ(first->row, padded("flood 9999"));
    auto second = slots.take();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value, 20);
    EXPECT_FALSE(slots.take());
}

TEST(CommandSlotsTest, AMessageWaitsAsItsRowsAndAClearDropsTheRowsBeforeIt) {
    CommandSlots slots;
    slots.put(command(Control::Row1, "old"));
    slots.put(command(Control::Clear, "PRESS"));
    slots.put(command(Control::Row2, "new"));
    // The clear would wipe the first row anyway, so "old" is dropped. "new" came after the clear
    // and has to be sent after it, or it would be wiped.
    std::vector<Control> order;
    while (auto taken = slots.take()) order.push_back(taken->control);
    EXPECT_EQ(order, (std::vector<Control>{Control::Clear, Control::Row2}));

    // The message is split when it is put in and comes out as two ordinary row commands of 20
    // cells each, so two takes are needed to empty the slots.
    slots.put(command(Control::Notify, "top\nbottom"));
    auto first = slots.take();
    auto second = slots.take();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->control, Control::Row1);
    EXPECT_EQ(first->row, padded("top"));
    EXPECT_EQ(second->control, Control::Row2);
    EXPECT_EQ(second->row, padded("bottom"));
    EXPECT_EQ(commandLine(*second, 0), "set text 0 1 bottom              ");
    EXPECT_FALSE(slots.take());
}

// Takes whatever may be sent now but acknowledges nothing, so all it returns still counts as in
// flight afterwards.
std::vector<std::string> drain(Outbox& outbox) {
    std::vector<std::string> taken;
    while (auto message = outbox.next()) taken.push_back(message->topic + "=" + message->payload);
    return taken;
}

TEST(OutboxTest, StateGoesOutOnChangeAndAgainOnEveryConnection) {
    // The first number limits the messages in flight, the second the events waiting to be sent.
    Outbox outbox(10, 4);
    outbox.setState("a", "1");
    EXPECT_TRUE(drain(outbox).empty());  // not connected yet
    outbox.connected();
    outbox.setState("b", "1");
    outbox.setState("b", "2");
    // "a" was set before the connection and kept. "b" was set twice before anything was sent, so
    // only its last value goes out.
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{"a=1", "b=2"}));
    outbox.setState("b", "2");
    EXPECT_TRUE(drain(outbox).empty());  // unchanged
    outbox.disconnected();
    outbox.connected();
    // A new connection sends each state again, unchanged or not, and starts with nothing in
    // flight, although the earlier messages were never acknowledged.
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(OutboxTest, UnacknowledgedMessagesAreBoundedAndStateCoalescesMeanwhile) {
    Outbox outbox(2, 4);
    outbox.connected();
    outbox.setState("row", "0");
    outbox.setState("other", "x");
    EXPECT_EQ(drain(outbox).size(), 2u);
    // With both places taken, the thousand changes overwrite one waiting value. The single
    // acknowledgement then frees one place, and only "row=1000" goes out; the values between are
    // never sent.
    for (int i = 1; i <= 1000; ++i) outbox.setState("row", std::to_string(i));
    EXPECT_TRUE(drain(outbox).empty());  // two in flight
    outbox.acknowledged();
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{"row=1000"}));
}

TEST(OutboxTest, EventsAreBoundedAndDroppedWithoutConnection) {
    Outbox outbox(1, 3);
    // A key pressed while no broker listens is gone: a scene should not start a minute later.
    EXPECT_FALSE(outbox.addEvent("key", "before"));
    outbox.connected();
    EXPECT_TRUE(outbox.addEvent("key", "1"));
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{"key=1"}));  // now in flight
    // "1" is in flight and does not count as waiting, so these three just fill the queue.
    for (const char* code : {"2", "3", "4"}) EXPECT_TRUE(outbox.addEvent("key", code));
    // False tells that an event was lost, not that this one was refused: "2" is dropped, and "3",
    // "4" and "5" wait.
    EXPECT_FALSE(outbox.addEvent("key", "5"));  // the oldest waiting one made room
    EXPECT_EQ(outbox.queuedEvents(), 3u);
    outbox.acknowledged();
    // One acknowledgement frees the single place in flight, so only the oldest waiting event goes
    // out. "4" and "5" are discarded by the disconnect that follows.
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{"key=3"}));
    outbox.disconnected();
    EXPECT_EQ(outbox.queuedEvents(), 0u);
}

}  // namespace
}  // namespace zel::mqtt
