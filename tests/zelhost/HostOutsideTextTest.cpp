// What a client sends reaches zelhost's terminal with its control bytes spelled out.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

TEST(HostOutsideText, EscapeSequencesFromAClientReachStandardOutputAsHexEscapes) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    // Level 2 also logs the lines sent to the clients, which carry client text too.
    auto host = HostProcess::plainService(model.root(), {"--debug", "2"});
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    ASSERT_TRUE(host->waitUntilAttached(port)) << host->process().output();

    LineClient client(port);
    ASSERT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);
    ASSERT_TRUE(client.send("set led x01\x1b[2J\a\r\nset text 0 1 \x1b]0;owned\a\r\n"));
    EXPECT_EQ(client.readLine(), "set led x01");
    EXPECT_TRUE(host->process().waitForLine("S_RX(127.0.0.1):set led x01\\x1b[2J\\x07")) << host->process().output();
    EXPECT_TRUE(host->process().waitForLine("S_RX(127.0.0.1):set text 0 1 \\x1b]0;owned\\x07"))
        << host->process().output();
    // The echo keeps the protocol's own escape for the byte 7 (a user character).
    EXPECT_TRUE(host->process().waitForLine("S_SX:set text 0 1 \\x1b]0;owned\\7example")) << host->process().output();

    host->process().signal(SIGTERM);
    EXPECT_EQ(host->process().wait(), 0);
    const std::string output = host->process().output();
    auto control = std::find_if(output.begin(), output.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7F;
    });
    EXPECT_EQ(control, output.end()) << "byte " << static_cast<int>(*control) << " at "
                                     << (control - output.begin()) << " of:\n"
                                     << output;
}

}  // namespace
}  // namespace zel::test
