/*
 * Hands argument lists straight to parseSimOptions and checks the two shapes its result can take:
 * filled options, or empty options with an error text. No process is started and no path is opened
 * here. The accepted values and the table of rejected ones meet at the limits, so a changed range
 * has to be changed in both places.
 */
#include <gtest/gtest.h>

#include "zelsim/SimOptions.h"

namespace zel::sim {
namespace {

TEST(SimOptions, ReadsEveryOptionAndKeepsTheDefaultsOfTheOthers) {
    SimOptionsResult plain = parseSimOptions({"--root", "/tmp/sim"});
    ASSERT_TRUE(plain.options) << plain.error;
    EXPECT_EQ(plain.options->root, "/tmp/sim");
    EXPECT_EQ(plain.options->mode, Mode::Keyboard);
    EXPECT_EQ(plain.options->latencyUs, 0u);
    EXPECT_EQ(plain.options->slot, 0u);
    EXPECT_EQ(plain.options->usbredir, "");
    EXPECT_TRUE(plain.options->outEndpoint);

    // 60000000 and 63 are the largest values accepted; the error table below refuses 60000001 and
    // 64. The root comes last here and first above, so its position must not matter.
    SimOptionsResult full =
        parseSimOptions({"--mode", "flasher", "--latency-us", "60000000", "--slot", "63", "--root", "r"});
    ASSERT_TRUE(full.options) << full.error;
    EXPECT_EQ(full.options->root, "r");
    EXPECT_EQ(full.options->mode, Mode::Flasher);
    EXPECT_EQ(full.options->latencyUs, 60000000u);
    EXPECT_EQ(full.options->slot, 63u);
    EXPECT_FALSE(full.options->showHelp || full.options->showVersion);

    // --no-out-endpoint stands before the --usbredir it depends on. The parser may therefore judge
    // that pair only after it has read the whole list.
    SimOptionsResult usb = parseSimOptions({"--root", "r", "--no-out-endpoint", "--usbredir", "/run/ur.sock"});
    ASSERT_TRUE(usb.options) << usb.error;
    EXPECT_EQ(usb.options->usbredir, "/run/ur.sock");
    EXPECT_FALSE(usb.options->outEndpoint);
}

TEST(SimOptions, HelpAndVersionAnswerWithoutARootAndBeforeWhatFollows) {
    // Parsing has to stop at the help option: --bogus and the --slot without a value would be
    // errors if they were still read. Only the first element spells out its type, because the type
    // of the braced list is deduced from it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h", "--bogus"}, {"--root", "r", "--help", "--slot"}}) {
        SimOptionsResult parsed = parseSimOptions(arguments);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_TRUE(parsed.options->showHelp);
    }
    SimOptionsResult version = parseSimOptions({"--version", "--mode"});
    ASSERT_TRUE(version.options) << version.error;
    EXPECT_TRUE(version.options->showVersion);
}

TEST(SimOptions, UsageErrorsNameTheOptionAndWhatIsWrong) {
    const std::string mode = "--mode is keyboard or flasher";
    const std::string latency = "--latency-us takes microseconds up to 60000000";
    const std::string slot = "--slot takes a number from 0 to 63";
    // Each text is compared whole, so a changed wording breaks its case. An empty root counts as
    // no root, while --root at the end of the list is a missing value. The latency of twenty nines
    // does not fit in 64 bits and must give the same range error as 60000001, not a wrapped
    // number.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{}, "--root DIR is required"},
        {{"--mode", "flasher"}, "--root DIR is required"},
        {{"--root", ""}, "--root DIR is required"},
        {{"--root"}, "missing value after --root"},
        {{"--root", "r", "--slot"}, "missing value after --slot"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"--root", "r", "extra"}, "unknown option extra"},
        {{"--root=r"}, "unknown option --root=r"},
        {{"--root", "r", "--mode", "boot"}, mode},
        {{"--root", "r", "--mode", "Keyboard"}, mode},
        {{"--root", "r", "--latency-us", "soon"}, latency},
        {{"--root", "r", "--latency-us", "-1"}, latency},
        {{"--root", "r", "--latency-us", "60000001"}, latency},
        {{"--root", "r", "--latency-us", "99999999999999999999"}, latency},
        {{"--root", "r", "--slot", "64"}, slot},
        {{"--root", "r", "--slot", "1x"}, slot},
        {{"--root", "r", "--slot", ""}, slot},
        {{"--root", "r", "--usbredir"}, "missing value after --usbredir"},
        {{"--root", "r", "--usbredir", ""}, "--usbredir takes the path of a Unix socket"},
        {{"--root", "r", "--no-out-endpoint"}, "--no-out-endpoint needs --usbredir"},
    };
    for (const auto& [arguments, error] : cases) {
        SimOptionsResult parsed = parseSimOptions(arguments);
        // The expected error is printed on failure, since a wrongly accepted list has no error
        // text to tell the cases apart.
        EXPECT_FALSE(parsed.options) << error;
        EXPECT_EQ(parsed.error, error);
    }
}

}  // namespace
}  // namespace zel::sim
