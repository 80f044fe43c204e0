// zelhost as a process with a configuration file: a bad line stops it with
// status 2 and names the file and line; a good file's port is served.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/Conditions.h"
#include "support/ProcessFacts.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

std::string writeConfig(const TempDir& dir, const std::string& text) {
    std::string path = dir.file("zelhost.conf");
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
}

TEST(HostConfig, ABadLineEndsZelhostWithStatusTwoNamingFileAndLine) {
    TempDir dir;
    std::string path = writeConfig(dir, "no-tray = yes\nmax-clients = lots\n");
    // Through a shell, to see what zelhost says on standard error.
    ChildProcess process("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", programPath("zelhost"), "--config", path},
                         headlessEnvironment());
    EXPECT_EQ(process.wait(10s), 2) << process.output();
    EXPECT_TRUE(process.waitForLine("zelhost: " + path + ":2: max-clients needs a number from 1 to 100000"))
        << process.output();
    EXPECT_EQ(process.output().find("Server socket started"), std::string::npos) << process.output();
}

TEST(HostConfig, ThePortOfTheFileIsServed) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    std::uint16_t port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    TempDir dir;
    std::string path = writeConfig(dir, "# as the service has it\nno-tray = yes\nport = " + std::to_string(port) +
                                            "\necho-lines = off\n");
    std::vector<std::string> environment = headlessEnvironment();
    environment.push_back("ZELCOR_HID_ROOT=" + model.root());
    HostProcess host({"--config", path}, environment);
    ASSERT_EQ(host.waitForPort(), port) << host.process().output();
    ASSERT_TRUE(host.waitUntilAttached(port)) << host.process().output();

    LineClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("set text 0 0 from the file\r\n"));
    EXPECT_TRUE(waitUntil([&] { return model.control("state").find("from the file") != std::string::npos; }, 5s))
        << model.control("state");
    // echo-lines = off: the client's line is not written out.
    EXPECT_EQ(host.process().output().find("from the file"), std::string::npos) << host.process().output();
}

}  // namespace
}  // namespace zel::test
