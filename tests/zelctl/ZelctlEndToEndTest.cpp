// zelctl against zelhost and zelsim, all three as processes: what the module
// holds after each command, the state, the events, the splash screens.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "support/Conditions.h"
#include "zelctl/CtlTestSupport.h"

namespace zel::test {
namespace {

using nlohmann::json;

const std::string kBlank(20, ' ');

// Takes at most 20 cells: the subtraction is unsigned and would wrap for a longer string.
std::string padded(const std::string& cells) { return cells + std::string(20 - cells.size(), ' '); }

// GoogleTest builds a new fixture object for each test, so each one has its own zelsim and zelhost
// and starts from a fresh module. A fatal failure in SetUp keeps the test body from running
// against servers that did not come up.
class ZelctlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.start(), ""); }

    // Waits until the module's state satisfies `holds`; the echo that
    // confirms a command leaves before the module's report.
    ::testing::AssertionResult moduleComesTo(const std::function<bool(const json&)>& holds) {
        // Declared outside the lambda so that a timeout can report the last state that was read.
        json state;
        bool reached = waitUntil([&] {
            state = server.moduleState();
            // The order matters: `holds` indexes the state by name, which throws on a constant
            // null value, so the unusable replies are sorted out first.
            return !state.is_discarded() && !state.is_null() && holds(state);
        });
        if (reached) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the module holds " << state.dump();
    }

    CtlServerFixture server;
};

TEST_F(ZelctlEndToEnd, EachCommandReachesTheModule) {
    struct Case {
        std::vector<std::string> arguments;
        std::function<bool(const json&)> holds;
        std::string out = "";
    };
    // Both helpers capture by value, because the predicate they return is called long after their
    // parameters are gone.
    auto row = [](int index, std::string cells) {
        return [index, cells](const json& state) { return bytesOf(state["rows"][index]) == cells; };
    };
    auto field = [](const char* name, int value) {
        return [name, value](const json& state) { return state[name] == value; };
    };
    // The cases run in order on one module and build on each other. "ab" at column 5, counted from
    // 1, replaces the 4 and 5 of the digits written before. Leds go from 0x21 to 0x25 when f2 adds
    // 0x04, then to 0x24 when nav takes away 0x01. Cursor and blink join the display bit for 0x07,
    // and display off leaves 0x03. A font row can be a pattern or a number: #.#.# is 16 + 4 + 1 =
    // 21, and x1f is 31. Only send prints the echoes, so the other cases expect no output.
    const Case cases[] = {
        {{"text", "1", "21.5°C ｱ"}, row(0, padded("21.5\xDF" "C \xB1"))},
        {{"text", "2", "0123456789"}, row(1, padded("0123456789"))},
        {{"text", "--at", "5", "2", "ab"}, row(1, padded("0123ab6789"))},
        {{"text", "--raw", "1", "\\3x\\\\"}, row(0, padded("\x03x\\"))},
        {{"text", "1", "C:\\tmp", "is", "here"}, row(0, padded("C:?tmp is here"))},
        {{"clear"}, [](const json& state) { return bytesOf(state["rows"][0]) == kBlank && bytesOf(state["rows"][1]) == kBlank; }},
        {{"leds", "0x21"}, field("leds", 0x21)},
        {{"led", "f2", "on"}, field("leds", 0x25)},
        {{"led", "nav", "off"}, field("leds", 0x24)},
        {{"backlight", "off"}, field("backlight", 0)},
        {{"contrast", "40"}, field("contrast", 40)},
        {{"lcd", "cursor", "on", "blink", "on"}, field("lcd_control", 0x07)},
        {{"lcd", "display", "off"}, field("lcd_control", 0x03)},
        {{"font", "3", "#.#.#", ".#.#.", "31", "0", "x1f", "0x0a", "1", "2"},
         [](const json& state) { return state["fonts"][3] == json({21, 10, 31, 0, 31, 10, 1, 2}); }},
        {{"relay", "500"}, field("relay", 500)},
        {{"relay", "on"}, field("relay", 0xFFFF)},
        {{"relay", "off"}, field("relay", 0)},
        {{"send", "set contrast 7", "set led 1"}, field("leds", 1), "set contrast 7\nset led x01\n"},
    };
    for (const Case& each : cases) {
        std::string command;
        for (const std::string& word : each.arguments) command += word + " ";
        CtlRun run = server.ctl(each.arguments);
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        EXPECT_EQ(run.out, each.out) << command;
        EXPECT_TRUE(moduleComesTo(each.holds)) << command;
    }
    // The predicate of the last case looks at the leds only, so the other line of that send is
    // checked here.
    EXPECT_EQ(server.moduleState()["contrast"], 7);
}

TEST_F(ZelctlEndToEnd, TextSaysOnceWhatItCouldNotShowOrFit) {
    // The text has 36 characters, of which 20 fit, so 16 are cut. The é occurs twice but is named
    // once, and a text that had to be changed still ends with status 0.
    CtlRun run = server.ctl({"text", "1", "é and € and é, twenty-odd characters"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "zelctl: the display has no character for U+00E9, U+20AC; shown as \"?\"\n"
              "zelctl: the text does not fit row 1 from column 1: 16 characters cut\n");
    EXPECT_TRUE(moduleComesTo([](const json& state) { return bytesOf(state["rows"][0]) == "? and ? and ?, twent"; }));
}

TEST_F(ZelctlEndToEnd, StateShowsWhatTheServerHolds) {
    ASSERT_EQ(server.ctl({"text", "1", "21.5°C"}).status, 0);
    ASSERT_EQ(server.ctl({"leds", "0x06"}).status, 0);
    ASSERT_EQ(server.ctl({"font", "3", "1", "2", "3", "4", "5", "6", "7", "8"}).status, 0);

    CtlRun run = server.ctl({"state", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    json state = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(state.is_discarded()) << run.out;
    EXPECT_EQ(state["present"], true);
    EXPECT_EQ(state["rows"][0], "21.5°C" + std::string(14, ' '));
    // The degree sign is the fifth character, so index 4 must hold its display code beside the
    // readable row.
    EXPECT_EQ(state["codes"][0][4], 0xDF);
    EXPECT_EQ(state["leds"], json({{"nav", false}, {"f1", true}, {"f2", true}, {"f3", false}, {"f4", false}, {"f5", false}}));
    // f1 is 0x02 and f2 is 0x04, which together give the mask 6 and the two true entries above.
    EXPECT_EQ(state["ledMask"], 6);
    EXPECT_EQ(state["userCharacters"], json::parse(R"([{"number":3,"rows":[1,2,3,4,5,6,7,8]}])"));
    EXPECT_EQ(state["display"], true);
    EXPECT_EQ(state["mode"], "keyboard");

    CtlRun text = server.ctl({"state"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("module      present\nmode        keyboard\nrow 1       |21.5°C              |\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("leds        f1 f2 (x06)\n"), std::string::npos) << text.out;
    // Each row is drawn five dots wide with the lowest bit on the right: 1 gives ....# and 6 gives
    // ..##.
    EXPECT_NE(text.out.find("character 3  ....# ...#. ...## ..#.. ..#.# ..##. ..### .#...\n"), std::string::npos)
        << text.out;

    // While the module is away the state still shows, and says so (once
    // zelhost has noticed the unplug).
    ASSERT_EQ(server.model->control("unplug"), "ok");
    CtlRun away;
    // zelhost notices the unplug with some delay, so the command is repeated until its status
    // changes. The last run is kept for the checks that follow.
    ASSERT_TRUE(waitUntil([&] {
        away = server.ctl({"state", "--json"});
        return away.status != 0;
    }));
    EXPECT_EQ(away.status, 4) << away.err;
    // Even with a failing status the JSON must be complete on standard output, and `present`
    // carries the absence.
    EXPECT_EQ(json::parse(away.out, nullptr, false)["present"], false) << away.out;
}

// A watch started before the events: it has printed a warm-up key (the model
// sends them until one shows), so what follows is known to reach it.
class RunningWatch {
public:
    RunningWatch(CtlServerFixture& server, std::vector<std::string> options, const std::string& warmUpLine)
        : child_(programPath("zelctl"), withPort(server.port, std::move(options)), {"ZELHOST"}) {
        // Sending goes on because a key that arrives before the watch has connected is never
        // shown. 100 attempts of up to 100 ms give it about ten seconds. Several keys may be under
        // way when the first one shows, so a test must allow for further warm-up lines.
        for (int attempt = 0; attempt < 100 && !ready_; ++attempt) {
            server.model->control("key 00 01");
            ready_ = child_.waitForLine(warmUpLine, std::chrono::milliseconds(100)).has_value();
        }
    }
    bool ready() const { return ready_; }
    ChildProcess& process() { return child_; }

private:
    // Static because it runs in the initializer list, before the members exist.
    static std::vector<std::string> withPort(std::uint16_t port, std::vector<std::string> options) {
        options.insert(options.begin(), {"--port", std::to_string(port), "watch"});
        return options;
    }

    ChildProcess child_;
    bool ready_ = false;
};

TEST_F(ZelctlEndToEnd, WatchSeesKeysInfraredAndTheModuleLeavingAndComingBack) {
    RunningWatch watch(server, {}, "key 00 01");
    ASSERT_TRUE(watch.ready()) << watch.process().output();
    ASSERT_EQ(server.model->control("key 1a 02"), "ok");
    // This key differs from the warm-up 00 01, so a late warm-up line cannot pass for it.
    EXPECT_TRUE(watch.process().waitForLine("key 1a 02")) << watch.process().output();
    ASSERT_EQ(server.model->control("ir 10 20 30"), "ok");
    EXPECT_TRUE(watch.process().waitForLine("ir 10 20 30")) << watch.process().output();
    ASSERT_EQ(server.model->control("unplug"), "ok");
    EXPECT_TRUE(watch.process().waitForLine("module away")) << watch.process().output();
    ASSERT_EQ(server.model->control("plug"), "ok");
    EXPECT_TRUE(watch.process().waitForLine("module back")) << watch.process().output();
    // A switch: away, then the new mode just before it is back.
    ASSERT_EQ(server.model->control("switch flasher"), "ok");
    EXPECT_TRUE(watch.process().waitForLine("mode flasher")) << watch.process().output();

    // Interrupted, it ends at once.
    watch.process().signal(SIGINT);
    EXPECT_TRUE(watch.process().wait(std::chrono::seconds(5)).has_value());
}

TEST_F(ZelctlEndToEnd, WatchCountsEventsAndSpeaksJson) {
    const std::string warmUp = R"({"event":"key","key1":0,"key2":1})";
    RunningWatch watch(server, {"--json", "--count", "2"}, warmUp);
    ASSERT_TRUE(watch.ready()) << watch.process().output();
    // Usually one warm-up key reached it; should a second one have, the count is full already.
    if (watch.process().output() == warmUp + "\n") {
        // The warm-up key was the first of the two events, and this one fills the count. Its codes
        // are hexadecimal, so 10 20 is printed as 16 and 32.
        ASSERT_EQ(server.model->control("ir 10 20"), "ok");
    }
    EXPECT_EQ(watch.process().wait(std::chrono::seconds(10)), 0);
    // The process has ended, but its last output may still have to be read. No line matches, so
    // this returns at the end of the output or after a second.
    watch.process().waitForLine("\x1f", std::chrono::seconds(1));
    std::string output = watch.process().output();
    // The second line is the infrared event or another warm-up key, depending on how many keys got
    // through before the count was full.
    EXPECT_TRUE(output == warmUp + "\n" + R"({"codes":[16,32],"event":"ir"})" + "\n" || output == warmUp + "\n" + warmUp + "\n")
        << output;
}

TEST_F(ZelctlEndToEnd, WatchStartedWhileTheModuleIsAwayWaitsForItsReturn) {
    ASSERT_EQ(server.model->control("unplug"), "ok");
    // Status 4 shows that zelhost itself has seen the module leave. Without this wait, the watch
    // could connect while the server still calls the module present.
    ASSERT_TRUE(waitUntil([&] { return server.ctl({"text", "1", "x"}).status == 4; }));
    TempDir dir;
    // The shell is there to send standard error to a file that can be read while the watch is
    // still running. It then becomes zelctl through exec.
    ChildProcess watch("/bin/sh",
                       {"-c", "exec \"$0\" --port \"$1\" watch --count 1 2>\"$2\"", programPath("zelctl"),
                        std::to_string(server.port), dir.file("err")},
                       {"ZELHOST"});
    // The away notice of the greeting is not an event: the one event is the return.
    ASSERT_TRUE(waitUntil([&] { return std::ifstream(dir.file("err")).peek() != EOF; }, std::chrono::seconds(10)));
    // By now the error file has content, so the watch has seen that the module is away. Plugging
    // in sooner could bring the module back before the watch began, and it would then wait for an
    // event already past.
    ASSERT_EQ(server.model->control("plug"), "ok");
    EXPECT_EQ(watch.wait(std::chrono::seconds(10)), 0);
    watch.waitForLine("\x1f", std::chrono::seconds(1));
    EXPECT_EQ(watch.output(), "module back\n");
    std::string error;
    std::getline(std::ifstream(dir.file("err")), error);
    EXPECT_EQ(error, "zelctl: the module is away; watching for its return");
}

TEST_F(ZelctlEndToEnd, SplashScreensRoundTripThroughJson) {
    CtlRun before = server.ctl({"splash", "get", "inte", "--json"});
    ASSERT_EQ(before.status, 0) << before.err;
    json bank = json::parse(before.out, nullptr, false);
    ASSERT_FALSE(bank.is_discarded()) << before.out;
    ASSERT_EQ(bank["screens"].size(), 5u);

    // A reference into `bank`, so these edits change the document that is written to the file,
    // sent again for the external bank and compared at the end.
    json& second = bank["screens"][1];
    second["minutes"] = 2;
    // 2 minutes 30 is stored as 150 seconds, which is 0x96, low byte first: 96 00 in the dump
    // below.
    second["seconds"] = 30;
    second["next"] = 3;
    second["leds"] = 0x81;
    // The doubled backslash puts the text \x03 into the JSON, which becomes the single code 03.
    // The line fills 15 cells: the degree sign is DF, the three kana B1 B2 B3 and the micro sign
    // E4. Five blanks of 20 complete it in the EEPROM.
    second["line1"] = "21.5°C ｱｲｳ µA \\x03";
    second["line2"] = "back soon";
    TempDir dir;
    std::ofstream(dir.file("bank.json")) << bank.dump(2);
    CtlRun set = server.ctl({"splash", "set", "inte", dir.file("bank.json")});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");

    // The EEPROM holds the record: time 150 s, next 3, leds 0x81, and the codes.
    EXPECT_EQ(server.model->control("peek inte 2f 26"),
              "ok \"96 00 03 FF 81 32 31 2E 35 DF 43 20 B1 B2 B3 20 E4 41 20 03 20 20 20 20 20 00\"");

    CtlRun after = server.ctl({"splash", "get", "inte", "--json"});
    ASSERT_EQ(after.status, 0) << after.err;
    // Reading back gives full rows, so the expected lines need their blanks: 15 cells and 5 here.
    // The comparison covers the whole bank, so the four screens that were not edited must be
    // unchanged too.
    second["line1"] = "21.5°C ｱｲｳ µA \\x03     ";
    second["line2"] = padded("back soon");
    EXPECT_EQ(json::parse(after.out, nullptr, false), bank) << after.out;

    // The external bank from standard input; its table names screens 6 to 10.
    CtlRun exte = server.ctl({"splash", "set", "exte", "-"}, bank.dump());
    ASSERT_EQ(exte.status, 0) << exte.err;
    CtlRun table = server.ctl({"splash", "get", "exte"});
    ASSERT_EQ(table.status, 0) << table.err;
    // Index 1 of the external bank is screen 7, and the table shows the leds in hexadecimal
    // without a prefix. The repeat of 255 was never edited; it is the FF in the dump above.
    EXPECT_NE(table.out.find("screen 7   02:30     next  3  repeat 255  leds 81  |21.5°C ｱｲｳ µA \\x03     |back soon"),
              std::string::npos)
        << table.out;
}

}  // namespace
}  // namespace zel::test
