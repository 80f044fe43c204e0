// Every exit status of zelctl, each with the message that names what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/Conditions.h"
#include "support/LineClient.h"
#include "zelctl/CtlTestSupport.h"

namespace zel::test {
namespace {

// Usage errors are found before connecting: the port refuses every
// connection, so a zelctl that tried would exit 3 instead.
TEST(ZelctlExitStatus, UsageErrorsExitTwoBeforeConnecting) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "a command is missing"},
        {{"blink"}, "unknown command \"blink\""},
        {{"text", "3", "x"}, "text takes ROW 1 or 2, not \"3\""},
        {{"text", "--at", "21", "1", "x"}, "--at needs a column from 1 to 20, not \"21\""},
        {{"text", "--at", "2", "1"}, "text --at needs a TEXT that is not empty"},
        {{"led", "f6", "on"}, "led takes an LED (nav, f1, f2, f3, f4 or f5) and on or off, not \"f6 on\""},
        {{"leds", "0x100"}, "leds takes a MASK from 0 to 255 (or 0x00 to 0xff), not \"0x100\""},
        {{"contrast", "22x"}, "contrast takes a value from 0 to 255"},
        {{"lcd", "cursor"}, "lcd takes one or more of: display on|off, cursor on|off, blink on|off"},
        {{"lcd", "blink", "on", "blink", "off"}, "lcd: blink is given twice"},
        {{"relay", "65535"}, "relay takes on, off or a time in milliseconds from 1 to 65534, not \"65535\""},
        {{"font", "3", "1", "2", "3", "4", "5", "6", "7", "32"},
         "font row 8 must be 0 to 31 or five of # and ., not \"32\""},
        {{"font", "8", "0", "0", "0", "0", "0", "0", "0", "0"}, "font takes a character number from 0 to 7, not \"8\""},
        {{"watch", "--count", "0"}, "--count needs a number of events from 1, not \"0\""},
        {{"state", "--raw"}, "--raw does not go with state"},
        {{"splash", "get", "both"}, "splash get takes inte or exte"},
        {{"send", ""}, "send: a LINE is empty"},
        {{"--timeout", "0", "clear"}, "--timeout needs milliseconds from 1 to 3600000, not \"0\""},
        {{"--frobnicate", "clear"}, "unknown option --frobnicate"},
    };
    for (const Case& each : cases) {
        std::vector<std::string> arguments = {"--port", std::to_string(refusing.port())};
        arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
        CtlRun run = runZelctl(arguments);
        EXPECT_EQ(run.status, 2) << each.message << ": " << run.err;
        // The error and one hint, not the whole usage.
        EXPECT_EQ(run.err, "zelctl: " + each.message + "\nTry 'zelctl --help' for the commands and options.\n");
    }
    // A splash file is read and checked before connecting too; nothing waits
    // for a writer or reads a device without end.
    for (const auto& [file, why] : {std::pair{"/nonexistent/bank.json", "No such file or directory"},
                                    std::pair{"/dev/zero", "a character device, not a regular file"}}) {
        CtlRun unread = runZelctl({"--port", std::to_string(refusing.port()), "splash", "set", "inte", file});
        EXPECT_EQ(unread.status, 2);
        EXPECT_EQ(unread.err, "zelctl: cannot read " + std::string(file) + ": " + why + "\n");
    }
    CtlRun bad = runZelctl({"--port", std::to_string(refusing.port()), "splash", "set", "inte", "-"},
                           R"({"screens":[{"minutes":60}]})");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "zelctl: standard input: \"screens\" must be a list of five screens\n");
    CtlRun flood = runZelctl({"--port", std::to_string(refusing.port()), "splash", "set", "inte", "-"},
                             std::string(300 * 1024, ' '));
    EXPECT_EQ(flood.status, 2);
    EXPECT_EQ(flood.err, "zelctl: cannot read standard input: larger than 256 KiB\n");
    // A FIFO without a writer is refused at once, not waited on.
    TempDir dir;
    std::string fifo = dir.file("bank.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CtlRun waiting = runZelctl({"--port", std::to_string(refusing.port()), "splash", "set", "inte", fifo});
    EXPECT_EQ(waiting.status, 2);
    EXPECT_EQ(waiting.err, "zelctl: cannot read " + fifo + ": a FIFO, not a regular file\n");
}

TEST(ZelctlExitStatus, AServerThatCannotBeReachedExitsThree) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    CtlRun run = runZelctl({"--port", std::to_string(refusing.port()), "clear"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "zelctl: cannot reach zelhost at localhost:" + std::to_string(refusing.port()) + "\n");

    // ZELHOST names the server when the command line does not.
    ChildProcess child("/bin/sh", {"-c", "exec \"$0\" clear 2>/dev/null", programPath("zelctl")},
                       {"ZELHOST=127.0.0.1:" + std::to_string(refusing.port())});
    EXPECT_EQ(child.wait(), 3);
}

class ZelctlAgainstServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.start(), ""); }
    CtlServerFixture server;
};

TEST_F(ZelctlAgainstServer, AnErrorAnswerOrNoConfirmationExitsOne) {
    CtlRun unknown = server.ctl({"send", "set led 1", "hello"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "set led x01\n");
    EXPECT_EQ(unknown.err, "zelctl: hello: the server did not understand the line\n");

    // A watch given a time limit ends when no event comes within it.
    CtlRun watch = server.ctl({"--timeout", "300", "watch"});
    EXPECT_EQ(watch.status, 1);
    EXPECT_EQ(watch.err, "zelctl: no event within 300 ms\n");

    // A module that stops answering: the server waits for it, zelctl only for its limit.
    ASSERT_EQ(server.model->control("mute on"), "ok");
    CtlRun silent = server.ctl({"--timeout", "300", "splash", "get", "inte"});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "zelctl: no confirmation of \"get inte\" within 300 ms\n");
}

TEST_F(ZelctlAgainstServer, AModuleAwayOrInFlasherModeExitsFour) {
    ASSERT_EQ(server.model->control("unplug"), "ok");
    // zelhost notices the unplug a moment later; until then the command works.
    CtlRun text;
    ASSERT_TRUE(waitUntil([&] {
        text = server.ctl({"text", "1", "kept"});
        return text.status != 0;
    }));
    EXPECT_EQ(text.status, 4);
    EXPECT_EQ(text.err,
              "zelctl: the module is away; zelhost holds the change and gives it to the module when it is back\n");
    CtlRun get = server.ctl({"splash", "get", "exte"});
    EXPECT_EQ(get.status, 4);
    EXPECT_EQ(get.err, "zelctl: the module is away\n");

    // The change was kept: the module shows it when it is back.
    ASSERT_EQ(server.model->control("plug"), "ok");
    EXPECT_TRUE(waitUntil([&] { return bytesOf(server.moduleState()["rows"][0]) == "kept" + std::string(16, ' '); }));

    ASSERT_EQ(server.model->control("switch flasher"), "ok");
    CtlRun flasher;
    ASSERT_TRUE(waitUntil([&] {
        flasher = server.ctl({"backlight", "on"});
        return flasher.status != 0;
    }));
    EXPECT_EQ(flasher.status, 4);
    EXPECT_EQ(flasher.err, "zelctl: the module is in flasher mode\n");
    // The state is shown, but a script testing the status learns the module takes no commands.
    CtlRun state = server.ctl({"state", "--json"});
    EXPECT_EQ(state.status, 4);
    EXPECT_EQ(state.err, "zelctl: the module is in flasher mode; it takes no commands until it is switched back\n");
    nlohmann::json held = nlohmann::json::parse(state.out, nullptr, false);
    EXPECT_EQ(held["mode"], "flasher") << state.out;
    EXPECT_EQ(held["present"], true) << state.out;
}

}  // namespace
}  // namespace zel::test
