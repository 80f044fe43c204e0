/*
 * Drives FlasherLogic::compare() with a fake module and a scripted view. The logic offers a
 * choice, the view's callback edits it, and then come the range check, a read into "read.tmp" if
 * the controller is the source, and the comparison. Refusals and errors arrive in view.messages,
 * comparison texts in view.results, and lastOutcome() tells how the flow ended. A test calls
 * start() first and sets the view's answers before compare().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "BurnTestSupport.h"
#include "FakeModule.h"
#include "ScriptedView.h"
#include "zelburn/FlasherLogic.h"

namespace zel {
namespace {

using burn_test::FakeModuleSetup;
using burn_test::hexRecord;
using burn_test::patternHex;

// The compare flow in a temporary current directory, where "read.tmp",
// "f1.txt" and "f2.txt" appear.
class FlasherCompareTest : public ::testing::Test {
protected:
    // The module setup is stored before the logic is created, so a connect made while starting
    // already finds it. The returned reference is valid until the next start() replaces the logic.
    FlasherLogic& start(FakeModuleSetup setup) {
        connector.standing = std::move(setup);
        logic = std::make_unique<FlasherLogic>(FlasherSettings{}, connector, view, jobs);
        logic->start();
        return *logic;
    }

    test::TempDir dir;
    burn_test::CurrentDirectory cwd{dir.path()};
    burn_test::FakeConnector connector;
    burn_test::ScriptedView view;
    InlineJobRunner jobs;
    // Declared last and so destroyed first: a fake module adds "destroy" to the connector's record
    // from its destructor, and the connector must still exist then.
    std::unique_ptr<FlasherLogic> logic;
};

TEST_F(FlasherCompareTest, FromControllerReadsTheRangeThenComparesAndDumps) {
    FakeModuleSetup module;
    // Only 0x100 bytes are present although the range runs to 0x8000. Addresses that neither file
    // fills count as equal.
    module.readContent = patternHex(0x2000, 0x100);
    start(module);
    burn_test::writeFile("mine.hex", patternHex(0x2000, 0x100));
    // Only file 2 is chosen; the other fields keep the values checked below through
    // compareInitial.
    view.compareChoice = [](CompareChoice& choice) { choice.file2 = "mine.hex"; };
    logic->compare();

    EXPECT_EQ(view.compareInitial->from, "x2000");
    EXPECT_EQ(view.compareInitial->to, "x8000");
    EXPECT_TRUE(view.compareInitial->fromController());
    EXPECT_EQ(view.compareInitial->file1, "read.tmp");
    EXPECT_TRUE(view.compareInitial->dump);
    auto read = connector.record.last("read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->quiet, 0);
    EXPECT_EQ(read->type, MemoryType::Flash);
    EXPECT_EQ(read->path, "read.tmp");
    EXPECT_EQ(read->first, 0x2000u);
    EXPECT_EQ(read->second, 0x8000u);
    EXPECT_EQ(view.messages, std::vector<std::string>{"Status: Memory read completed"});
    EXPECT_EQ(view.results, std::vector<std::string>{"The two files are identical!"});
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Succeeded);

    // The images cover addresses 0 to 0x7FFF: 0x8000 bytes, 32 per line.
    std::string f1 = burn_test::readFile("f1.txt");
    // The dump begins at address 0 and not at the start of the range; the bytes below 0x2000 show
    // as FF.
    EXPECT_EQ(f1.rfind("read.tmp\r\n\r\n00000000: FFFF", 0), 0u);
    EXPECT_NE(f1.find("\r\n00007FE0: "), std::string::npos);
    // 0x8000 bytes at 32 per line make 0x400 lines, each with 2 characters of line end, 10 for the
    // address with its colon and space, and 64 hex digits. The line end is counted before each
    // line, which covers the blank line after the name and leaves none at the end.
    EXPECT_EQ(f1.size(), std::string("read.tmp\r\n").size() + 0x400 * (2 + 10 + 64));
    EXPECT_EQ(burn_test::readFile("f2.txt").rfind("mine.hex\r\n\r\n", 0), 0u);
}

// A file 2 that is the read file would be replaced by the read and found
// identical to itself: refused before anything is read, however it is named.
TEST_F(FlasherCompareTest, RefusesAFile2ThatIsTheReadFile) {
    start(FakeModuleSetup{});
    burn_test::writeFile("read.tmp", patternHex(0x2000, 0x10));
    std::filesystem::create_directory("sub");
    // Three spellings of one file: plain, through a subdirectory and with the full directory path.
    // Comparing the names as text would catch only the first.
    for (const std::string& name : {std::string("read.tmp"), std::string("sub/../read.tmp"), dir.file("read.tmp")}) {
        view.messages.clear();
        view.compareChoice = [&name](CompareChoice& choice) { choice.file2 = name; };
        logic->compare();
        EXPECT_EQ(view.messages, std::vector<std::string>{"File 2 is the file the module is read into; choose "
                                                          "another file 2, or clear \"From controller\""})
            << name;
        EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Refused);
    }
    EXPECT_FALSE(connector.record.last("read"));
    // The old content is still there, so the refusal came before the file was touched.
    EXPECT_EQ(burn_test::readFile("read.tmp"), patternHex(0x2000, 0x10));

    view.messages.clear();
    // One address above the highest allowed end.
    view.compareChoice = [](CompareChoice& choice) { choice.to = "x1000001"; };
    logic->compare();
    EXPECT_EQ(view.messages, std::vector<std::string>{"The range may end at x1000000 (16 MiB) at most"});
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::BadRange);
    EXPECT_FALSE(connector.record.last("read"));
}

TEST_F(FlasherCompareTest, TwoFilesWithTwentyDifferencesListFifteen) {
    start(FakeModuleSetup{});
    burn_test::writeFile("a.hex", patternHex(0x0, 0x100));
    burn_test::writeFile("b.hex", patternHex(0x0, 0x100, 1));  // every byte differs
    view.compareChoice = [](CompareChoice& choice) {
        // Must come before file1 is set, because switching the controller off empties that field.
        choice.setFromController(false);
        choice.file1 = "a.hex";
        choice.file2 = "b.hex";
        // The end is exclusive, so addresses 0 to 0x13 are compared and all 20 differ.
        choice.to = "x14";  // 20 bytes
        choice.from = "x0";
        choice.dump = false;
    };
    logic->compare();
    EXPECT_FALSE(connector.record.last("read"));
    ASSERT_EQ(view.results.size(), 1u);
    const std::string& text = view.results[0];
    EXPECT_EQ(text.rfind("[00000000] 00 != 01\r\n[00000001] 07 != 08\r\n", 0), 0u);
    // The pattern grows by 7 per byte: address 0x0E holds 14 * 7 = 98 = 0x62. It is the fifteenth
    // difference and the last one listed.
    EXPECT_NE(text.find("[0000000E] 62 != 63\r\n"), std::string::npos);
    EXPECT_EQ(text.find("[0000000F]"), std::string::npos);
    EXPECT_NE(text.find("More than 15 differences found\r\nComparing stopped!\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("f1.txt"));
    // Finding differences is still a successful flow; only lastCompare() tells whether the files
    // match.
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Succeeded);
    EXPECT_FALSE(logic->lastCompare().identical);
}

TEST_F(FlasherCompareTest, RecordsInAnotherOrderAreIdenticalAndBytesAtTheEndAreNotCompared) {
    start(FakeModuleSetup{});
    burn_test::writeFile("a.hex", hexRecord(0x10, {1, 2, 3}) + hexRecord(0x20, {4, 5}) + burn_test::hexEnd());
    // The record at 0x30 exists only in this file, but 0x30 is the exclusive end and stays out of
    // the comparison.
    burn_test::writeFile("b.hex", hexRecord(0x20, {4, 5}) + hexRecord(0x10, {1, 2, 3}) + hexRecord(0x30, {9}) +
                                      burn_test::hexEnd());
    view.compareChoice = [](CompareChoice& choice) {
        choice.setFromController(false);
        choice.file1 = "a.hex";
        choice.file2 = "b.hex";
        choice.from = "0";
        choice.to = "x30";
    };
    logic->compare();
    EXPECT_EQ(view.results, std::vector<std::string>{"The two files are identical!"});
    EXPECT_TRUE(logic->lastCompare().identical);
}

TEST_F(FlasherCompareTest, FilesThatCannotBeLoadedAndBadRanges) {
    start(FakeModuleSetup{});
    burn_test::writeFile("good.hex", patternHex(0, 0x20));
    // Length 01 and data 01 add up to 02, so the checksum would have to be FE.
    burn_test::writeFile("bad.hex", ":0100000001FF\n");  // wrong checksum
    struct Case {
        const char* file1;
        const char* file2;
        const char* message;
    };
    for (Case each : {Case{"missing.hex", "good.hex", "Cannot load file 1"},
                      Case{"good.hex", "bad.hex", "Cannot load file 2"}}) {
        view.messages.clear();
        view.compareChoice = [each](CompareChoice& choice) {
            choice.setFromController(false);
            choice.file1 = each.file1;
            choice.file2 = each.file2;
        };
        logic->compare();
        EXPECT_EQ(view.messages, std::vector<std::string>{each.message});
        EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Failed);
    }
    EXPECT_TRUE(view.results.empty());

    view.messages.clear();
    // The default end is x8000 as well, which makes the range empty and stops the flow before the
    // read.
    view.compareChoice = [](CompareChoice& choice) { choice.from = "x8000"; };
    logic->compare();
    EXPECT_EQ(view.messages, std::vector<std::string>{"Start or end address eronated! (start>=end)"});
    EXPECT_FALSE(connector.record.last("read"));

    view.compareChoice = nullptr;  // Cancel
    logic->compare();
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Cancelled);
}

TEST_F(FlasherCompareTest, KeyboardModeAsksForTheEepromAndUsesItsRange) {
    FakeModuleSetup module;
    module.flasherMode = false;
    module.readContent = patternHex(0, 0x40);
    start(module);
    burn_test::writeFile("mine.hex", patternHex(0, 0x40));
    // Answers the question for the EEPROM type, which decides the offered range: x0000 to x2000
    // for the external one.
    view.eepromType = MemoryType::ExternalEeprom;
    view.compareChoice = [](CompareChoice& choice) { choice.file2 = "mine.hex"; };
    logic->compare();
    EXPECT_EQ(view.compareInitial->from, "x0000");
    EXPECT_EQ(view.compareInitial->to, "x2000");
    auto read = connector.record.last("read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, MemoryType::ExternalEeprom);
    EXPECT_EQ(read->second, 0x2000u);
    EXPECT_EQ(view.results, std::vector<std::string>{"The two files are identical!"});

    // Without clearing, the read of the first compare would still be found below.
    connector.record.clear();
    // An unanswered type question cancels the flow, although compareChoice is still set.
    view.eepromType.reset();
    logic->compare();
    EXPECT_FALSE(connector.record.last("read"));
    EXPECT_EQ(logic->lastOutcome(), FlowOutcome::Cancelled);
}

TEST(CompareChoiceModel, FromControllerTogglesFileOne) {
    CompareChoice choice("x0", "x10");
    EXPECT_FALSE(choice.file1Editable());
    choice.setFromController(false);
    EXPECT_TRUE(choice.file1Editable());
    EXPECT_EQ(choice.file1, "");
    choice.file1 = "mine.hex";
    // Switching the controller back on replaces the typed name with the read file.
    choice.setFromController(true);
    EXPECT_EQ(choice.file1, "read.tmp");

    EepromTypeChoice type;
    EXPECT_EQ(type.result(), MemoryType::InternalEeprom);  // confirmed without a click
    type.clickExternal();
    EXPECT_TRUE(type.externalChecked());
    EXPECT_FALSE(type.internalChecked());
    EXPECT_EQ(type.result(), MemoryType::ExternalEeprom);
    type.clickInternal();
    EXPECT_EQ(type.result(), MemoryType::InternalEeprom);
}

}  // namespace
}  // namespace zel
