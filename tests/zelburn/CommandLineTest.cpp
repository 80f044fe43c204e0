#include <gtest/gtest.h>

#include "zelburn/CommandLine.h"

namespace zel {
namespace {

ParsedCommandLine parse(std::vector<std::string> words) { return parseCommandLine(words); }

TEST(BurnCommandLine, FlasherOptionsTakeTheNextWordWhateverItIs) {
    ParsedCommandLine line = parse({"-port", "10001", "-tout", "3000", "-manuf", "-vendor", "-vendor", "4D9"});
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.settings.port, 10001);
    EXPECT_EQ(line.settings.switchTimeMs, 3000u);
    EXPECT_EQ(line.settings.manufacturer, "-vendor");
    EXPECT_EQ(line.settings.vendor, "4D9");
    EXPECT_EQ(line.command.kind, CommandKind::None);
}

TEST(BurnCommandLine, DefaultsOtherWordsSkippedAndLastOptionEndsReading) {
    ParsedCommandLine defaults = parse({});
    EXPECT_EQ(defaults.settings.manufacturer, "ORVANT INC");
    EXPECT_EQ(defaults.settings.vendor, "4d8");
    EXPECT_EQ(defaults.settings.port, 10000);
    EXPECT_EQ(defaults.settings.switchTimeMs, 5000u);
    EXPECT_EQ(defaults.settings.listenAddress, "127.0.0.1");

    ParsedCommandLine skipped = parse({"-PORT", "7", "stray", "-port"});
    EXPECT_TRUE(skipped.error.empty());
    EXPECT_EQ(skipped.settings.port, 10000);  // case matters; the trailing -port has no value
    EXPECT_EQ(skipped.skipped, (std::vector<std::string>{"-PORT", "7", "stray"}));
    EXPECT_EQ(parse({"-port", "abc"}).settings.port, 0);
}

TEST(BurnCommandLine, CommandsWithTheirOptions) {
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
        parse({"compare", "b.hex", "--file1", "a.hex", "--from", "x0", "--to", "x100", "--no-dump"});
    ASSERT_TRUE(compare.error.empty()) << compare.error;
    EXPECT_EQ(compare.command.file, "b.hex");
    EXPECT_EQ(compare.command.file1, "a.hex");
    EXPECT_EQ(compare.command.from, "x0");
    EXPECT_EQ(compare.command.to, "x100");
    EXPECT_TRUE(compare.command.noDump);

    EXPECT_EQ(parse({"erase"}).command.kind, CommandKind::Erase);
    EXPECT_EQ(parse({"info"}).command.kind, CommandKind::Info);
    EXPECT_EQ(parse({"switch"}).command.kind, CommandKind::Switch);
    EXPECT_EQ(parse({"read", "out.hex", "--eeprom", "internal"}).command.eeprom, MemoryType::InternalEeprom);
}

TEST(BurnCommandLine, UsageErrors) {
    const std::vector<std::vector<std::string>> bad{
        {"write"},                                // no file
        {"write", "a.hex", "b.hex"},              // two files
        {"erase", "--eeprom", "internal"},        // not an erase option
        {"read", "a.hex", "--from"},              // missing value
        {"read", "a.hex", "--eeprom", "flash"},   // unknown EEPROM
        {"info", "--verify"},                     // not an info option
        {"--debug", "9"},                         // level out of range
        {"compare", "b.hex", "--bogus"},
    };
    for (const auto& words : bad) {
        EXPECT_FALSE(parse(words).error.empty()) << words[0] << ' ' << (words.size() > 1 ? words[1] : "");
    }
}

TEST(BurnCommandLine, HelpAndVersionAnywhere) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"write", "--help"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_NE(usageText().find("compare FILE2"), std::string::npos);
}

}  // namespace
}  // namespace zel
