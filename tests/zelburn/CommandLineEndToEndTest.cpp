/*
 * Runs zelburn's commands against a virtual module and checks exit status, both output streams and
 * the module's memory. The fixture does this inside the test process: startModule() puts a module
 * under a temporary root and points discovery at it, then each run() parses the words and executes
 * them with a connector of its own. The module and the working directory last for the whole test,
 * so a later command sees what an earlier one wrote. The remaining tests start the built program
 * as a child process, to check what only a real process shows: exit statuses, standard output and
 * the libraries it loads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "BurnTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "zelburn/CommandRunner.h"
#include "zelburn/FileCompare.h"
#include "zelburn/HidModuleConnector.h"
#include "zelsim/ModuleHost.h"

namespace zel {
namespace {

using burn_test::patternHex;
using sim::Memory;
using sim::Mode;

// The flush and rewind are required: C does not allow reading a stream straight after writing to
// it, and the text has to be read from its start.
std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// The same bytes that patternHex() puts in a file. The offset counts from the start of the file's
// data, not from address 0, so flash address 0x7FF0 of a file starting at 0x2000 is offset 0x5FF0.
std::vector<std::uint8_t> pattern(std::uint32_t offset, std::uint32_t count, std::uint8_t salt = 0) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = offset; i < offset + count; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 7 + salt) & 0xFF));
    return bytes;
}

// The virtual module in this process, found by the production discovery under
// its root; the commands run as the program runs them, with their output caught.
class CommandLineEndToEnd : public ::testing::Test {
protected:
    struct Run {
        int status;
        std::string out;
        std::string err;
    };

    // The last argument of setenv replaces the root an earlier test left in the environment.
    void startModule(Mode mode) {
        module = std::make_unique<sim::ModuleHost>(root.path(), mode);
        ASSERT_TRUE(module->ok()) << module->error();
        ::setenv("ZELCOR_HID_ROOT", root.path().c_str(), 1);
    }

    Run run(const std::vector<std::string>& words) {
        ParsedCommandLine line = parseCommandLine(words);
        EXPECT_TRUE(line.error.empty()) << line.error;
        // Temporary files without a name keep the working directory free of anything the commands
        // did not write themselves, and vanish when closed.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        // A new connector for each run makes every command find the module afresh, as separate
        // starts of the program would.
        HidModuleConnector connector;
        int status = runCommand(line, connector, out, err);
        Run result{status, contents(out), contents(err)};
        std::fclose(out);
        std::fclose(err);
        return result;
    }

    // The order matters: cwd is built from work, and on destruction the module goes first, then
    // the old current directory returns before the temporary directories are removed.
    test::TempDir root;
    test::TempDir work;
    burn_test::CurrentDirectory cwd{work.path()};
    std::unique_ptr<sim::ModuleHost> module;
};

TEST_F(CommandLineEndToEnd, FlashWriteOf24KiBReadBackAndComparedIdentical) {
    startModule(Mode::Flasher);
    burn_test::writeFile("fw.hex", patternHex(0x2000, 0x6000));
    Run write = run({"write", "fw.hex", "--verify"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.out,
              "Status: File write completed\nStatus: Memory read completed\nVerify: x2000 to x8000 identical\n");
    // Looks into the module's memory directly, so the check does not depend on the tool's own
    // reading. These are the last 16 bytes of the range, 0x7FF0 to 0x7FFF.
    EXPECT_EQ(module->peek(Memory::Flash, 0x7FF0, 16), pattern(0x5FF0, 16));

    Run read = run({"read", "back.hex"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "Status: Memory read completed\n");
    // Both images start out alike, so comparing them whole also shows that neither file holds
    // differing data below 0x2000.
    ByteImage written(0x8000);
    ByteImage readBack(0x8000);
    ASSERT_TRUE(loadHexFile("fw.hex", written) && loadHexFile("back.hex", readBack));
    EXPECT_TRUE(std::equal(written.bytes().begin(), written.bytes().end(), readBack.bytes().begin()));

    Run compare = run({"compare", "fw.hex", "--dump"});
    EXPECT_EQ(compare.status, 0) << compare.err;
    EXPECT_EQ(compare.out, "Status: Memory read completed\nThe two files are identical!\n");
    EXPECT_FALSE(std::filesystem::exists("read.tmp"));  // the module is read into a private file
    // Searching with rfind from position 0 tests for a prefix. The dump starts at address 0, which
    // fw.hex does not cover, so its first bytes show as FF.
    EXPECT_EQ(burn_test::readFile("f2.txt").rfind("fw.hex\r\n\r\n00000000: FFFF", 0), 0u);
}

TEST_F(CommandLineEndToEnd, CompareReportsDifferencesAndEraseClearsFlash) {
    startModule(Mode::Flasher);
    burn_test::writeFile("fw.hex", patternHex(0x2000, 0x400));
    ASSERT_EQ(run({"write", "fw.hex"}).status, 0);
    // The file holds 07, 0E and 15 here: offset 0x101 times 7 is 0x707, of which the low byte
    // stays. The change starts at 0x2101 because the byte at 0x2100 is already 00 and would not
    // count as a difference.
    std::vector<std::uint8_t> changed(3, 0x00);
    ASSERT_TRUE(module->poke(Memory::Flash, 0x2101, changed));

    Run compare = run({"compare", "fw.hex", "--from", "x2000", "--to", "x2400", "--no-dump"});
    EXPECT_EQ(compare.status, 1);
    // The module's byte stands on the left, the file's on the right.
    EXPECT_EQ(compare.out,
              "Status: Memory read completed\n[00002101] 00 != 07\n[00002102] 00 != 0E\n[00002103] 00 != 15\n");

    Run erase = run({"erase", "--from", "x2000", "--to", "x2400"});
    EXPECT_EQ(erase.status, 0) << erase.err;
    EXPECT_EQ(erase.out, "Status: Erasing completed\n");
    EXPECT_EQ(module->peek(Memory::Flash, 0x2000, 4), std::vector<std::uint8_t>(4, 0xFF));
    // The end of a range is exclusive, so 0x23FC to 0x23FF are the last bytes erased.
    EXPECT_EQ(module->peek(Memory::Flash, 0x23FC, 4), std::vector<std::uint8_t>(4, 0xFF));

    Run reversed = run({"erase", "--from", "x8000"});  // to the mode's default end, x8000
    // run() expects parsing to succeed, so the empty range is refused when the command is
    // executed, with status 2 rather than the 1 of a failed command.
    EXPECT_EQ(reversed.status, 2);
    EXPECT_EQ(reversed.err, "zelburn: the range --from x8000 --to x8000 is empty: --from must be below --to\n");
}

TEST_F(CommandLineEndToEnd, EepromWriteAndReadInKeyboardMode) {
    startModule(Mode::Keyboard);
    Run info = run({"info"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out,
              "product: ZEL-COR-20x2\nmode: keyboard\nvendor: 04d8\nproduct id: 0002\n"
              "input report length: 24\noutput report length: 24\n");

    burn_test::writeFile("ee.hex", patternHex(0, 0x100));
    Run external = run({"write", "ee.hex", "--eeprom", "external", "--verify"});
    ASSERT_EQ(external.status, 0) << external.err;
    EXPECT_EQ(module->peek(Memory::ExternalEeprom, 0xF0, 16), pattern(0xF0, 16));
    // Without --eeprom, a write in keyboard mode goes to the internal EEPROM.
    Run internal = run({"write", "ee.hex"});
    ASSERT_EQ(internal.status, 0) << internal.err;
    EXPECT_EQ(module->peek(Memory::InternalEeprom, 0, 16), pattern(0, 16));

    // The end x100 limits the read to 256 bytes, the size of the image it is loaded into.
    Run read = run({"read", "ee_back.hex", "--eeprom", "external", "--to", "x100"});
    ASSERT_EQ(read.status, 0) << read.err;
    ByteImage back(0x100);
    ASSERT_TRUE(loadHexFile("ee_back.hex", back));
    EXPECT_EQ(std::vector<std::uint8_t>(back.bytes().begin(), back.bytes().end()), pattern(0, 0x100));

    Run erase = run({"erase"});
    EXPECT_EQ(erase.status, 1);
    EXPECT_EQ(erase.err, "Device in keyboard mode\nFlashing not allowed!\n");
}

TEST_F(CommandLineEndToEnd, SwitchToFlasherAndBackReconnects) {
    startModule(Mode::Keyboard);
    Run toFlasher = run({"-tout", "100", "switch"});
    ASSERT_EQ(toFlasher.status, 0) << toFlasher.err;
    EXPECT_EQ(toFlasher.out, "mode: flasher\n");
    EXPECT_EQ(module->mode(), Mode::Flasher);
    // The same command switches in either direction, depending on the mode it finds the module in.
    Run back = run({"-tout", "100", "switch"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "mode: keyboard\n");
    EXPECT_EQ(module->mode(), Mode::Keyboard);
}

// The program itself: results alone on standard output, and its exit statuses.
TEST(ZelburnProgram, ExitsThreeWithoutAModuleAndPrintsOnlyResults) {
    // An empty root leaves discovery nothing to find, whatever hardware the machine running the
    // test has.
    test::TempDir empty;
    const std::vector<std::string> headless{"ZELCOR_HID_ROOT=" + empty.path(), "DISPLAY", "WAYLAND_DISPLAY",
                                            "QT_QPA_PLATFORM"};
    test::ChildProcess none(test::programPath("zelburn"), {"info"}, headless);
    ASSERT_TRUE(none.started()) << none.error();
    EXPECT_EQ(none.wait(), 3);
    EXPECT_FALSE(none.waitForLine(""));  // the output ends empty: the finder's remarks went to standard error

    test::ChildProcess help(test::programPath("zelburn"), {"--help"}, headless);
    EXPECT_EQ(help.wait(), 0);
    EXPECT_TRUE(help.waitForLine("usage: zelburn"));

    // Here read lacks its file name, a usage error, so the status is 2 and not the 3 of a missing
    // module.
    test::ChildProcess usage(test::programPath("zelburn"), {"read"}, headless);
    EXPECT_EQ(usage.wait(), 2);
    test::ChildProcess window(test::programPath("zelburn"), {}, headless);
    EXPECT_EQ(window.wait(), 2);  // no display for the window

    test::TempDir root;
    // This module is served by the test process while the child looks for it through the shared
    // root directory.
    sim::ModuleHost module(root.path(), Mode::Flasher);
    ASSERT_TRUE(module.ok()) << module.error();
    test::ChildProcess info(test::programPath("zelburn"), {"info"},
                            {"ZELCOR_HID_ROOT=" + root.path(), "DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(info.wait(), 0);
    ASSERT_TRUE(info.waitForLine("output report length"));
    EXPECT_EQ(info.output(),
              "product: ZEL-COR-20x2 Flasher\nmode: flasher\nvendor: 04d8\nproduct id: 0001\n"
              "input report length: 37\noutput report length: 37\n");
}

// A command must start without the window's libraries: the dynamic loader's
// list of what the program needs names no Qt library.
TEST(ZelburnProgram, LoadsNoQtLibrary) {
    // With this variable set, the dynamic loader prints the libraries, indirect ones included, and
    // exits before the program's main runs, so --version is never acted on.
    test::ChildProcess listing(test::programPath("zelburn"), {"--version"}, {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_TRUE(listing.started()) << listing.error();
    EXPECT_EQ(listing.wait(), 0);
    // Proves that a listing was printed at all; without it, empty output would pass the check for
    // Qt.
    ASSERT_TRUE(listing.waitForLine("\tlibc.so")) << listing.output();
    EXPECT_EQ(listing.output().find("libQt"), std::string::npos) << listing.output();
}

#ifdef ZEL_TEST_WINDOW_PROGRAM
// Without its window program beside it or in its install folder, `zelburn`
// without a command says which program it could not start and fails.
TEST(ZelburnProgram, NamesAMissingWindowProgram) {
    test::TempDir dir;
    const std::string alone = dir.path() + "/zelburn";
    std::filesystem::copy_file(test::programPath("zelburn"), alone);
    std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
    // Standard error is the test's own; the shell brings it to the output.
    test::ChildProcess burn("/bin/sh", {"-c", "exec \"$0\" 2>&1", alone}, {"DISPLAY=:99"});
    ASSERT_TRUE(burn.started()) << burn.error();
    // The shell's exec replaces it with zelburn, named by $0, so this is zelburn's own status.
    // DISPLAY is set so that the start gets as far as looking for the window program instead of
    // ending with 2.
    EXPECT_EQ(burn.wait(), 1);
    EXPECT_TRUE(burn.waitForLine("zelburn: cannot start the window program " + dir.path() + "/zelburn-window"))
        << burn.output();
}
#endif

}  // namespace
}  // namespace zel
