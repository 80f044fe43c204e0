/*
 * Checks how the words of a command line turn into settings, a command with its options, or an
 * error text. The tests go through parse() and need no module and no files. An empty error means
 * the words were accepted; the usage errors are compared as whole messages, so new wording in the
 * parser has to be copied here.
 */
#include <gtest/gtest.h>

#include "zelburn/CommandLine.h"

namespace zel {
namespace {

// The words hold no program name: the first one is already an option or a command.
ParsedCommandLine parse(std::vector<std::string> words) { return parseCommandLine(words); }

TEST(BurnCommandLine, FlasherOptionsTakeTheNextWordWhateverItIs) {
    // -manuf swallows the first "-vendor" as its value, so the second one is the option and gets
    // 4D9. Treating a leading dash as a new option would lose the manufacturer and shift the words
    // after it.
    ParsedCommandLine line = parse({"-port", "10001", "-tout", "3000", "-manuf", "-vendor", "-vendor", "4D9"});
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.settings.port, 10001);
    EXPECT_EQ(line.settings.switchTimeMs, 3000u);
    EXPECT_EQ(line.settings.manufacturer, "-vendor");
    EXPECT_EQ(line.settings.vendor, "4D9");
    // Options without a command word are accepted, so None comes with an empty error.
    EXPECT_EQ(line.command.kind, CommandKind::None);
}

TEST(BurnCommandLine, DefaultsOtherWordsSkippedAndLastOptionEndsReading) {
    ParsedCommandLine defaults = parse({});
    EXPECT_EQ(defaults.settings.manufacturer, "ORVANT INC");
    EXPECT_EQ(defaults.settings.vendor, "4d8");
    EXPECT_EQ(defaults.settings.port, 10000);
    EXPECT_EQ(defaults.settings.switchTimeMs, 5000u);
    EXPECT_EQ(defaults.settings.listenAddress, "127.0.0.1");

    // Options of others (the window toolkit's "-style fusion") are skipped with their value.
    ParsedCommandLine skipped = parse({"-PORT", "7", "-style", "fusion", "-x", "info", "-port"});
    // An unfamiliar option takes the next word along unless that word is a command: 7 goes with
    // -PORT and fusion with -style, but info after -x stays and becomes the command.
    EXPECT_TRUE(skipped.error.empty()) << skipped.error;
    EXPECT_EQ(skipped.settings.port, 10000);  // case matters; the trailing -port has no value
    EXPECT_EQ(skipped.skipped, (std::vector<std::string>{"-PORT", "7", "-style", "fusion", "-x"}));
    EXPECT_EQ(skipped.command.kind, CommandKind::Info);
}

TEST(BurnCommandLine, CommandsWithTheirOptions) {
    // --debug is given after the command, yet its level lands in the settings and not in the
    // command.
    ParsedCommandLine write = parse({"-tout", "300", "write", "fw.hex", "--eeprom", "external", "--no-limit",
                                     "--verify", "--debug", "2"});
    ASSERT_TRUE(write.error.empty()) << write.error;
    EXPECT_EQ(write.command.kind, CommandKind::Write);
    EXPECT_EQ(write.command.file, "fw.hex");
    EXPECT_EQ(write.command.eeprom, MemoryType::ExternalEeprom);
    EXPECT_TRUE(write.command.noLimit);
    EXPECT_TRUE(write.command.verify);
    EXPECT_EQ(write.settings.switchTimeMs, 300u);
    EXPECT_EQ(write.settings.debugLevel, 2);

    ParsedCommandLine compare =
        parse({"compare", "b.hex", "--file1", "a.hex", "--from", "0", "--to", "0x100", "--dump"});
    ASSERT_TRUE(compare.error.empty()) << compare.error;
    EXPECT_EQ(compare.command.file, "b.hex");
    EXPECT_EQ(compare.command.file1, "a.hex");
    EXPECT_EQ(compare.command.from, "x0");  // addresses are kept in the flasher's own form
    EXPECT_EQ(compare.command.to, "x100");
    EXPECT_TRUE(compare.command.dump);
    // Without --dump the command line writes no dumps, whereas the choice offered by the logic's
    // own compare flow starts with dump on.
    EXPECT_FALSE(parse({"compare", "b.hex"}).command.dump);

    EXPECT_EQ(parse({"erase"}).command.kind, CommandKind::Erase);
    EXPECT_EQ(parse({"info"}).command.kind, CommandKind::Info);
    EXPECT_EQ(parse({"switch"}).command.kind, CommandKind::Switch);
    EXPECT_EQ(parse({"read", "out.hex", "--eeprom", "internal"}).command.eeprom, MemoryType::InternalEeprom);
}

// Each usage error names the option (or command) and says what is wrong with it.
TEST(BurnCommandLine, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Number errors quote the word as typed, but range errors show the converted address: 8192
    // becomes x2000, which lies below x8000. Equal ends (x10, x10) are empty because the end is
    // exclusive. x100000000 no longer fits 32 bits and fails as a number, while xFFFFFFFF fits and
    // only then meets the limit of x1000000. Vendor 10000 is read as hexadecimal and needs 17
    // bits.
    const Case cases[] = {
        {{"wirte", "fw.hex"}, "unknown command: wirte"},
        {{"-port", "10001", "Info"}, "unknown command: Info"},
        {{"-style", "fusion", "stray", "read", "a.hex"}, "unknown command: stray"},
        {{"write"}, "write needs a FILE"},
        {{"write", "a.hex", "b.hex"}, "unexpected word for write: b.hex"},
        {{"erase", "--eeprom", "internal"}, "unknown option for erase: --eeprom"},
        {{"info", "--verify"}, "unknown option for info: --verify"},
        {{"compare", "b.hex", "--bogus"}, "unknown option for compare: --bogus"},
        {{"read", "a.hex", "--from"}, "--from needs a value"},
        {{"read", "a.hex", "--eeprom", "flash"}, "--eeprom takes internal or external"},
        {{"--debug", "9"}, "--debug takes a level from 0 to 5"},
        {{"read", "a.hex", "--from", "0x2000junk"},
         "--from takes an address: decimal (8192), x2000 or 0x2000, not \"0x2000junk\""},
        {{"erase", "--to", "20OO"}, "--to takes an address: decimal (8192), x2000 or 0x2000, not \"20OO\""},
        {{"compare", "b.hex", "--from", ""}, "--from takes an address: decimal (8192), x2000 or 0x2000, not \"\""},
        {{"read", "a.hex", "--to", "x100000000"},
         "--to takes an address: decimal (8192), x2000 or 0x2000, not \"x100000000\""},
        {{"erase", "--from", "x8000", "--to", "8192"}, "the range --from x8000 --to x2000 is empty: --from must be below --to"},
        {{"read", "a.hex", "--from", "x10", "--to", "x10"}, "the range --from x10 --to x10 is empty: --from must be below --to"},
        {{"compare", "b.hex", "--to", "xFFFFFFFF"},
         "--to xFFFFFFFF is beyond the limit: read and compare end at x1000000 (16 MiB) at most"},
        {{"-tout", "600001", "info"}, "-tout takes milliseconds from 0 to 600000, not \"600001\""},
        {{"-tout", "5s"}, "-tout takes milliseconds from 0 to 600000, not \"5s\""},
        {{"-port", "0", "info"}, "-port takes a TCP port from 1 to 65535, not \"0\""},
        {{"-port", "65536"}, "-port takes a TCP port from 1 to 65535, not \"65536\""},
        {{"-port", "abc"}, "-port takes a TCP port from 1 to 65535, not \"abc\""},
        {{"-vendor", "4g8", "info"}, "-vendor takes a hexadecimal vendor id of at most 16 bits (4d8), not \"4g8\""},
        {{"-vendor", "10000"}, "-vendor takes a hexadecimal vendor id of at most 16 bits (4d8), not \"10000\""},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(parse(each.words).error, each.message) << ::testing::PrintToString(each.words);
    }
}

TEST(BurnCommandLine, NumbersInEveryAcceptedForm) {
    // The highest accepted timeout and port; one more of either is a usage error. The vendor id
    // may carry 0x and a leading zero.
    ParsedCommandLine line = parse({"-tout", "600000", "-port", "65535", "-vendor", "0x04D8", "read", "a.hex",
                                    "--from", "8192", "--to", "0x8000"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.settings.switchTimeMs, 600000u);
    EXPECT_EQ(line.settings.port, 65535);
    // Decimal 8192 is 0x2000, so it is kept as x2000.
    EXPECT_EQ(line.command.from, "x2000");
    EXPECT_EQ(line.command.to, "x8000");
    EXPECT_EQ(parse({"-tout", "0"}).settings.switchTimeMs, 0u);
}

TEST(BurnCommandLine, HelpAndVersionAnywhere) {
    EXPECT_TRUE(parse({"--help"}).help);
    // write has no FILE here, and help is still reported.
    EXPECT_TRUE(parse({"write", "--help"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_NE(usageText().find("compare FILE2"), std::string::npos);
}

}  // namespace
}  // namespace zel
