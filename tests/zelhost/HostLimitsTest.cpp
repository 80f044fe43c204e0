// zelhost and its descriptor limit: it raises its soft limit to the hard one,
// and the client limit has to fit under what it then has.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/Conditions.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

// zelhost as a plain service on the module under `hidRoot`, started by a
// shell that first sets its descriptor limits; standard error joins the output.
std::unique_ptr<ChildProcess> hostUnderLimits(int soft, int hard, const std::string& hidRoot,
                                              const std::vector<std::string>& arguments) {
    // The word after the script becomes $0 and the rest "$@", so zelhost gets its arguments
    // without the shell splitting them. exec replaces the shell, so the child's pid, signals and
    // exit status are zelhost's own. The soft limit is set first because a hard limit cannot go
    // below the current soft one.
    std::vector<std::string> shellArguments = {
        "-c",
        "ulimit -S -n " + std::to_string(soft) + " && ulimit -H -n " + std::to_string(hard) +
            " && exec \"$0\" \"$@\" 2>&1",
        programPath("zelhost"), "--no-tray", "--port", "0"};
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = headlessEnvironment();
    environment.push_back("ZELCOR_HID_ROOT=" + hidRoot);
    return std::make_unique<ChildProcess>("/bin/sh", shellArguments, environment);
}

// "SOFT HARD" from the "Max open files" line of /proc/PID/limits.
std::string openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        // "Max open files" is 14 characters long; after it come the soft limit, the hard limit and
        // the unit, which is not read.
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

std::uint16_t portOf(ChildProcess& host) {
    const std::string prefix = "Server socket started: ";
    // No line within 15 s gives 0, which cannot be mistaken for a real port: a listening socket
    // never has port 0.
    std::optional<std::string> line = host.waitForLine(prefix, 15s);
    return line ? static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size()))) : 0;
}

TEST(HostLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    // The default of 256 clients needs 256 + 64 = 320 descriptors, too many for the soft 256 but
    // well within 4096, so a missing raise would also show as a "Clients limited" line.
    auto host = hostUnderLimits(256, 4096, model.root(), {});
    ASSERT_NE(portOf(*host), 0) << host->output();
    EXPECT_EQ(openFileLimits(host->pid()), "4096 4096");
    EXPECT_EQ(host->output().find("Clients limited"), std::string::npos) << host->output();
    ASSERT_TRUE(host->signal(SIGTERM));
    EXPECT_EQ(host->wait(), 0);
}

TEST(HostLimits, AClientLimitBeyondTheDescriptorsIsAUsageErrorTheDefaultIsLowered) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    // With soft and hard both at 256 nothing can be raised: 200 + 64 = 264 does not fit, and 256 -
    // 64 = 192 is the most that does.
    auto asked = hostUnderLimits(256, 256, model.root(), {"--max-clients", "200"});
    EXPECT_EQ(asked->wait(), 2);
    EXPECT_TRUE(asked->waitForLine(
        "zelhost: --max-clients 200 needs 264 open descriptors, but the limit is 256: ask for at most 192, "
        "or raise it with ulimit -n, or LimitNOFILE= in the service's unit"))
        << asked->output();

    auto lowered = hostUnderLimits(256, 256, model.root(), {});
    EXPECT_TRUE(lowered->waitForLine("Clients limited to 192 (not 256): the limit of 256 open descriptors holds no "
                                     "more; raise it with ulimit -n, or LimitNOFILE= in the service's unit"))
        << lowered->output();
    std::uint16_t port = portOf(*lowered);
    ASSERT_NE(port, 0) << lowered->output();
    // The vector keeps the connections open so that they go on counting; reading each greeting
    // shows that the server has taken that client before the next one connects.
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 192; ++i) {
        clients.push_back(std::make_unique<LineClient>(port));
        ASSERT_EQ(clients.back()->readLines(kStartupGreeting.size()).size(), kStartupGreeting.size()) << i;
    }
    // The 193rd client is turned away by a close after connecting, so the test waits for that and
    // not for a failed connect.
    LineClient beyond(port);
    EXPECT_TRUE(beyond.waitForClose());
    EXPECT_TRUE(lowered->waitForLine("CLIENT refused from IP 127.0.0.1: 192 clients connected (limit 192)"));
    ASSERT_TRUE(lowered->signal(SIGTERM));
    EXPECT_EQ(lowered->wait(), 0);
}

}  // namespace
}  // namespace zel::test
