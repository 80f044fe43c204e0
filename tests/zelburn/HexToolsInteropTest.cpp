// HEX files made by common tools program the virtual module byte for byte, and
// the tools read back what `zelburn read` writes. The tools are the Debian
// packages srecord, binutils and python3-intelhex (scripts/setup installs them).

#include <gtest/gtest.h>

#include "BurnTestSupport.h"
#include "ProgramRun.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"

namespace zel {
namespace {

using burn_test::ProgramRun;
using burn_test::runShell;
using sim::Memory;

// The tests work on flash from 0x2000 up to, but not including, 0x4000. The second test and some
// tool commands spell these addresses out as text, so they must change together with these
// constants.
constexpr std::uint32_t kStart = 0x2000;
constexpr std::uint32_t kSize = 0x2000;
// The Debian package installs the module for the system's own interpreter.
constexpr const char* kPython = "/usr/bin/python3";

// Repeatable filler: the same seed gives the same kSize bytes. Unsigned arithmetic wraps, and bits
// 16 to 23 are taken because the low bits of such a generator repeat quickly. Seed 1 becomes
// 0x41C67EA6, so the first byte is 0xC6.
std::vector<std::uint8_t> noise(std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(kSize);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

// Built from the iterator range, so zero bytes are kept and do not end the string.
std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class HexToolsInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // The && chain fails as soon as one tool is absent. The skip then leaves SetUp before a
        // module is made, and the test body does not run.
        ProgramRun tools = shell(std::string("command -v srec_cat && command -v objcopy && ") + kPython +
                                 " -c 'import intelhex'");
        if (tools.status != 0) GTEST_SKIP() << "srec_cat, objcopy or python3 intelhex missing: " << tools.output;
        module = std::make_unique<sim::ModuleHost>(root.path(), sim::Mode::Flasher);
        ASSERT_TRUE(module->ok()) << module->error();
    }
    ProgramRun shell(const std::string& command) { return runShell(work.path(), command); }
    ProgramRun zelburn(const std::vector<std::string>& arguments) {
        return burn_test::runZelburn(work.path(), root.path(), arguments);
    }

    // Both the simulated module and zelburn get this folder, which is how the program finds this
    // module. Members are destroyed in reverse order, so the module goes before its folder.
    test::TempDir root;
    test::TempDir work;
    std::unique_ptr<sim::ModuleHost> module;
};

TEST_F(HexToolsInterop, FilesFromCommonToolsProgramTheModuleByteForByte) {
    const std::string offset = " -offset " + std::to_string(kStart);
    // The shell's single quote opened here stays open: each intelhex entry below appends its start
    // address, the write call and the closing quote. The Python code therefore uses double quotes
    // only.
    const std::string pythonWrite = std::string(kPython) +
                                    " -c 'import sys; from intelhex import IntelHex; ih = IntelHex(); "
                                    "ih.frombytes(open(\"in.bin\", \"rb\").read(), offset=" +
                                    std::to_string(kStart) + "); ih.start_addr = ";
    // Every command turns in.bin into in.hex. 255 is the most data bytes one record can count,
    // while EIP and CS/IP lead to two different kinds of start address record.
    const std::pair<const char*, std::string> makers[] = {
        {"srec_cat 16", "srec_cat in.bin -binary" + offset + " -o in.hex -intel -output_block_size 16"},
        {"srec_cat 32", "srec_cat in.bin -binary" + offset + " -o in.hex -intel -output_block_size 32"},
        {"srec_cat 64", "srec_cat in.bin -binary" + offset + " -o in.hex -intel -output_block_size 64"},
        {"srec_cat 255 with start address",
         "srec_cat in.bin -binary" + offset + " -execution-start-address 0x2000 -o in.hex -intel -output_block_size 255"},
        {"objcopy", "objcopy -I binary -O ihex --change-addresses " + std::to_string(kStart) + " in.bin in.hex"},
        {"intelhex 16", pythonWrite + "{\"EIP\": 0x2000}; ih.write_hex_file(\"in.hex\", byte_count=16)'"},
        {"intelhex 32", pythonWrite + "{\"CS\": 0, \"IP\": 0x2000}; ih.write_hex_file(\"in.hex\", byte_count=32)'"},
    };
    std::uint32_t seed = 1;
    for (const auto& [name, command] : makers) {
        // A new seed for each maker, so bytes left in flash by the previous round cannot pass for
        // this one's.
        std::vector<std::uint8_t> data = noise(seed++);
        burn_test::writeFile(work.file("in.bin"), asText(data));
        ProgramRun made = shell(command);
        // Stops here on failure, as in.hex could still be the previous maker's file.
        ASSERT_EQ(made.status, 0) << name << ": " << made.output;
        ProgramRun written = zelburn({"write", "in.hex", "--verify"});
        EXPECT_EQ(written.status, 0) << name << ": " << written.output;
        // Compares the flash itself, independently of what --verify concluded.
        EXPECT_EQ(module->peek(Memory::Flash, kStart, kSize), data) << name;
    }
}

TEST_F(HexToolsInterop, CommonToolsReadBackWhatZelburnReads) {
    std::vector<std::uint8_t> data = noise(99);
    // Filled directly rather than with a zelburn write, so only the read is under test.
    ASSERT_TRUE(module->poke(Memory::Flash, kStart, data));
    ProgramRun read = zelburn({"read", "back.hex", "--from", "x2000", "--to", "x4000"});
    ASSERT_EQ(read.status, 0) << read.output;

    // Binary output begins at address 0, so the data is moved down by 0x2000; otherwise filler
    // would precede it.
    ProgramRun srec = shell("srec_cat back.hex -intel -crop 0x2000 0x4000 -offset -0x2000 -o srec.bin -binary");
    EXPECT_EQ(srec.status, 0) << srec.output;
    EXPECT_EQ(burn_test::readFile(work.file("srec.bin")), asText(data));

    ProgramRun python = shell(std::string(kPython) +
                              " -c 'from intelhex import IntelHex; "
                              "open(\"py.bin\", \"wb\").write(IntelHex(\"back.hex\").tobinstr(start=0x2000, size=0x2000))'");
    EXPECT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(burn_test::readFile(work.file("py.bin")), asText(data));
}

}  // namespace
}  // namespace zel
