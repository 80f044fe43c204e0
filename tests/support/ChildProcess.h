#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hid/UniqueFd.h"

namespace zel::test {

// The path of a program this build makes (its bin directory), e.g. programPath("zelsim").
// A test that starts it adds the program to its dependencies in CMake.
std::string programPath(const std::string& name);

// One program started as a child process for an end-to-end test.
//
//   ChildProcess sim(programPath("zelsim"), {"--root", dir.path()});
//   auto ready = sim.waitForLine("zelsim ready: ");
//   ...
//   sim.signal(SIGTERM);
//   EXPECT_EQ(sim.wait(), 0);
//
// Standard output is read continuously on a thread of the helper (a chatty child
// never blocks on a full pipe) and kept; standard input and standard error are
// the test's own. A child still running when the object goes is killed (SIGKILL)
// and reaped.
class ChildProcess {
public:
    // `environment`: "NAME=VALUE" sets or replaces a variable of the inherited
    // environment, a bare "NAME" removes it.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started (error() says why).
    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // Waits for a line of standard output that starts with `prefix`, among the
    // lines after the one the previous successful wait returned. Returns the whole
    // line without its line end; nothing after the time-out or once the output has
    // ended without such a line.
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // All standard output so far (for failure messages).
    std::string output() const;

    // Sends a signal; false when the child is already reaped.
    bool signal(int signalNumber);
    // Waits for the child to end and reaps it. Its exit code, or 128 + the number of
    // the signal that ended it; nothing when it is still running after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void readOutput();

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string error_;
    UniqueFd outputPipe_;
    UniqueFd processFd_;  // a pidfd, readable when the child has ended
    UniqueFd stopReader_;
    std::thread reader_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool outputEnded_ = false;
    std::size_t searchFrom_ = 0;  // offset in output_ where the next wait looks
};

}  // namespace zel::test
