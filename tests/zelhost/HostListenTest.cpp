// zelhost as a process: the address it listens on, and the signals that end it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "support/Conditions.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

// True when a TCP connection to address:port (IPv4 or IPv6 text) is accepted
// (the greeting is not waited for).
bool accepts(const char* address, std::uint16_t port) {
    sockaddr_storage peer{};
    socklen_t length = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(peer);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(peer);
    if (::inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
    } else if (::inet_pton(AF_INET6, address, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
    } else {
        return false;
    }
    int fd = ::socket(peer.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) == 0;
    ::close(fd);
    return connected;
}

// 127.0.0.2 stands for any other address of the machine: the whole of
// 127.0.0.0/8 reaches this host, but a socket bound to 127.0.0.1 answers only
// there. "::" serves IPv6 and IPv4 alike; "::1" only IPv6's loopback.
TEST(HostListen, TheListenAddressDecidesWhichAddressesOfTheMachineAreServed) {
    const struct {
        std::vector<std::string> arguments;
        bool servesLoopback;
        bool servesOtherAddress;
        bool servesIpv6Loopback;
    } cases[] = {
        {{}, true, false, false},
        {{"--listen", "127.0.0.2"}, false, true, false},
        {{"--listen", "0.0.0.0"}, true, true, false},
        {{"--listen", "::1"}, false, false, true},
        {{"--listen", "::"}, true, true, true},
    };
    for (const auto& c : cases) {
        ModelProcess model;
        ASSERT_EQ(model.failure(), "");
        auto host = HostProcess::plainService(model.root(), c.arguments);
        std::uint16_t port = host->waitForPort();
        ASSERT_NE(port, 0) << host->process().output();
        std::string what = c.arguments.empty() ? "default" : c.arguments.back();
        EXPECT_EQ(accepts("127.0.0.1", port), c.servesLoopback) << what;
        EXPECT_EQ(accepts("127.0.0.2", port), c.servesOtherAddress) << what;
        EXPECT_EQ(accepts("::1", port), c.servesIpv6Loopback) << what;
    }
}

// An address that cannot be served ends zelhost with status 1 and a line
// that names it and the system's reason; the line server's is known before
// the module is touched.
TEST(HostListen, AnAddressThatCannotBeServedEndsZelhostWithStatusOneAndTheReason) {
    const struct {
        std::vector<std::string> arguments;
        std::string line;
        bool moduleTaken;
    } cases[] = {
        {{"--listen", "192.0.2.1"},
         "Server socket NOT started: 0 (cannot listen on 192.0.2.1: Cannot assign requested address)", false},
        {{"--listen", "no-such-host.invalid"},
         "Server socket NOT started: 0 (cannot listen on no-such-host.invalid: not an IP address, nor a host name "
         "that has an IPv4 one)",
         false},
        {{"--http", "192.0.2.1:0"}, "Web panel NOT started: 192.0.2.1:0 (Cannot assign requested address)", true},
    };
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        auto host = HostProcess::plainService(model.root(), c.arguments);
        ChildProcess& process = host->process();
        EXPECT_EQ(process.wait(5s * kSlowdown), 1) << process.output();
        EXPECT_TRUE(process.waitForLine(c.line)) << process.output();
        EXPECT_EQ(process.output().find("HID device") != std::string::npos, c.moduleTaken) << process.output();
    }
}

TEST(HostSignals, SigintEndsTheServiceWithStatusZeroAndFreesThePort) {
    ModelProcess model;
    ASSERT_EQ(model.failure(), "");
    auto host = HostProcess::plainService(model.root());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    ASSERT_TRUE(host->waitUntilAttached(port)) << host->process().output();
    LineClient client(port);
    ASSERT_EQ(client.readLines(kStartupGreeting.size()), kStartupGreeting);

    ASSERT_TRUE(host->process().signal(SIGINT));
    EXPECT_EQ(host->process().wait(5000ms * kSlowdown), 0) << host->process().output();
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(portRefuses(port));
}

}  // namespace
}  // namespace zel::test
