/*
 * Runs parsed command lines through runCommand() and checks the exit status, the two output
 * streams and the calls that reached the fake module. The connector and its record last for a
 * whole test, so several runs add to one record and last() gives the newest call. The runs end
 * with 0 for success, 1 for a failure, a refusal or differences, 2 for an empty range and 3 when
 * no module is found.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "BurnTestSupport.h"
#include "FakeModule.h"
#include "zelburn/CommandRunner.h"

namespace zel {
namespace {

using burn_test::FakeModuleSetup;
using burn_test::patternHex;

// The stream still stands at the end of what was written, so without the rewind nothing would be
// read.
std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// The command line's flows against a fake module: exit statuses and where each text goes.
class CommandRunnerTest : public ::testing::Test {
protected:
    struct Run {
        int status;
        std::string out;
        std::string err;
    };

    // The words must parse: a parse error is reported as a test failure, but the command is run
    // all the same.
    Run run(const std::vector<std::string>& words) {
        ParsedCommandLine line = parseCommandLine(words);
        EXPECT_TRUE(line.error.empty()) << line.error;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        int status = runCommand(line, connector, out, err);
        // Both texts are taken before fclose, which deletes a tmpfile.
        Run result{status, contents(out), contents(err)};
        std::fclose(out);
        std::fclose(err);
        return result;
    }

    // cwd is built from the path of dir, so dir comes first; destruction runs the other way round
    // and ends cwd while dir still exists.
    test::TempDir dir;
    burn_test::CurrentDirectory cwd{dir.path()};
    burn_test::FakeConnector connector;
};

TEST_F(CommandRunnerTest, WriteSucceedsOrFailsWithTheWindowsTexts) {
    burn_test::writeFile("fw.hex", patternHex(0x2000, 0x40));
    Run ok = run({"write", "fw.hex"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "Status: File write completed\n");
    // For a write, first holds the limit: 0xF000 by default, and the highest 32-bit value with
    // --no-limit.
    EXPECT_EQ(connector.record.last("write")->first, 0xF000u);
    EXPECT_FALSE(connector.record.last("startServer"));

    run({"write", "fw.hex", "--no-limit"});
    EXPECT_EQ(connector.record.last("write")->first, 0xFFFFFFFFu);

    FakeModuleSetup failing;
    failing.failCode = -14;
    // Each connect copies standing into a new module, so a changed setup has to be stored before
    // the next run.
    connector.standing = failing;
    Run failed = run({"write", "fw.hex"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "ERROR: File write -14\n");
}

TEST_F(CommandRunnerTest, ReadEraseAndTheirRefusals) {
    // The parser accepts a lone --from. The range turns out empty only once the default end is
    // filled in, so the runner reports it, before any read.
    Run read = run({"read", "out.hex", "--from", "x8000"});  // to the mode's default end, x8000
    EXPECT_EQ(read.status, 2);
    EXPECT_EQ(read.err, "zelburn: the range --from x8000 --to x8000 is empty: --from must be below --to\n");
    EXPECT_FALSE(connector.record.last("read"));

    Run erase = run({"erase", "--from", "x2000", "--to", "x2100"});
    EXPECT_EQ(erase.status, 0);
    EXPECT_EQ(erase.out, "Status: Erasing completed\n");
    EXPECT_EQ(connector.record.last("erase")->second, 0x2100u);

    FakeModuleSetup keyboard;
    keyboard.flasherMode = false;
    connector.standing = keyboard;
    Run refused = run({"erase"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Device in keyboard mode\nFlashing not allowed!\n");

    // Keyboard mode refuses the erase but allows an EEPROM read, here over the external default
    // range of 0 to 0x2000.
    Run eeprom = run({"read", "out.hex", "--eeprom", "external"});
    EXPECT_EQ(eeprom.status, 0);
    auto call = connector.record.last("read");
    EXPECT_EQ(call->type, MemoryType::ExternalEeprom);
    EXPECT_EQ(call->first, 0u);
    EXPECT_EQ(call->second, 0x2000u);

    connector.standing.reset();
    Run none = run({"info"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out, "");
}

TEST_F(CommandRunnerTest, VerifyReadsBackWhatTheFileWroteBelowTheLimit) {
    // The record at 0xF000 lies at the limit: the write stops there and the check does too.
    burn_test::writeFile("fw.hex", burn_test::patternRecords(0x2000, 0x40) + burn_test::hexRecord(0xF000, {1, 2, 3}) +
                                       burn_test::hexEnd());
    FakeModuleSetup module;
    // The 0x40 bytes from 0x2000 end at 0x203F, so the read back must stop at the exclusive end
    // 0x2040.
    module.readContent = patternHex(0x2000, 0x40);
    connector.standing = module;
    Run good = run({"write", "fw.hex", "--verify"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "Status: File write completed\nStatus: Memory read completed\nVerify: x2000 to x2040 identical\n");
    auto read = connector.record.last("read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, 0x2000u);
    EXPECT_EQ(read->second, 0x2040u);

    // A pattern shifted by 1 differs in every byte. The file's byte is on the left, the module's
    // on the right.
    module.readContent = patternHex(0x2000, 0x40, 1);
    connector.standing = module;
    Run bad = run({"write", "fw.hex", "--verify"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("[00002000] 00 != 01\n"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("More than 15 differences found\nComparing stopped!\n"), std::string::npos);
}

TEST_F(CommandRunnerTest, CompareExitsOneOnDifferences) {
    burn_test::writeFile("a.hex", patternHex(0x0, 0x40));
    burn_test::writeFile("b.hex", patternHex(0x0, 0x40));
    burn_test::writeFile("c.hex", patternHex(0x0, 0x40, 3));
    Run same = run({"compare", "b.hex", "--file1", "a.hex", "--from", "0", "--to", "x40", "--dump"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "The two files are identical!\n");
    EXPECT_TRUE(std::filesystem::exists("f1.txt"));
    // Removed so that the check after the next run can tell whether that run wrote a dump.
    std::filesystem::remove("f1.txt");
    Run differ = run({"compare", "c.hex", "--file1", "a.hex", "--from", "0", "--to", "x40"});
    EXPECT_EQ(differ.status, 1);
    EXPECT_EQ(differ.out.rfind("[00000000] 00 != 03\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists("f1.txt"));  // dumps only when asked
    Run missing = run({"compare", "nothere.hex", "--file1", "a.hex"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Cannot load file 2\n");
}

}  // namespace
}  // namespace zel
