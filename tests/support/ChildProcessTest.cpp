/*
 * Checks ChildProcess with real shell children: lines found in order, changes to the environment,
 * signals, time-outs and a failed start. A last test covers the removal of a TempDir.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcessTest, WaitsForLinesInOrderWithArgumentsAndEnvironment) {
    ::setenv("ZEL_TEST_DROPPED", "present", 1);
    // The variable is set in this process beforehand so that the bare name has something to
    // remove; the child gets its environment in this constructor. The shell takes the argument
    // after the script as $0.
    ChildProcess child("/bin/sh",
                       {"-c", "echo first; echo \"value=$ZEL_TEST_VALUE dropped=$ZEL_TEST_DROPPED\"; echo \"$0\"; "
                              "echo value again; exit 3",
                        "argument"},
                       {"ZEL_TEST_VALUE=42", "ZEL_TEST_DROPPED"});
    ::unsetenv("ZEL_TEST_DROPPED");
    ASSERT_TRUE(child.started()) << child.error();
    EXPECT_EQ(child.waitForLine("value"), "value=42 dropped=");
    EXPECT_EQ(child.waitForLine("arg"), "argument");
    // The search goes on after "argument", so the earlier value line is not returned again.
    EXPECT_EQ(child.waitForLine("value"), "value again");
    EXPECT_FALSE(child.waitForLine("first"));  // already passed, and the output has ended
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(child.output(), "first\nvalue=42 dropped=\nargument\nvalue again\n");
}

TEST(ChildProcessTest, SignalsEndAChildAndTimeOutsReturnNothing) {
    // With exec, sleep takes over the shell's process, so SIGTERM reaches it directly and no
    // grandchild is left to hold the pipe.
    ChildProcess child("/bin/sh", {"-c", "echo up; exec sleep 30"});
    ASSERT_TRUE(child.waitForLine("up"));
    // Neither time-out uses anything up: the child runs on and can still be signalled and reaped.
    EXPECT_FALSE(child.wait(20ms));
    EXPECT_FALSE(child.waitForLine("never", 20ms));
    EXPECT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait(), 128 + SIGTERM);
    EXPECT_FALSE(child.signal(SIGTERM));
}

TEST(ChildProcessTest, AProgramThatCannotStartSaysWhy) {
    ChildProcess child("/nonexistent/program", {});
    EXPECT_FALSE(child.started());
    EXPECT_NE(child.error().find("/nonexistent/program"), std::string::npos);
    // With no child, wait returns at once, whatever the limit.
    EXPECT_FALSE(child.wait(10ms));
}

TEST(TempDirTest, IsRemovedWithItsContents) {
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        // A directory with a file in it makes the removal recursive, since a directory that is not
        // empty cannot simply be removed.
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
        FILE* file = std::fopen(dir.file("sub/f").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zel::test
