/*
 * Exercises SocketConnection and ListeningSocket on real sockets. Most connection tests use a
 * Pair, where one end of a Unix socket pair is wrapped in the connection and the other stays a raw
 * descriptor that the test feeds, reads or closes. The framing cases send chunks from the test
 * thread while a second thread reads lines until the peer closes. The connecting tests go through
 * TCP instead. Many checks count exact log texts, so changing a message in the code under test
 * breaks them.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "net/ListeningSocket.h"
#include "net/SocketConnection.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::waitUntil;

// A connection under test and the raw peer socket at its other end.
struct Pair {
    std::unique_ptr<SocketConnection> connection;
    FileDescriptor peer;

    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The name and number given here are what the log checks look for as [peer=10000]. Each
        // end gets an owner that closes it.
        connection = std::make_unique<SocketConnection>(FileDescriptor(fds[0]), "peer", 10000);
        connection->setNonBlocking();
        peer.reset(fds[1]);
    }

    void send(const std::string& bytes) const {
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising
        // SIGPIPE, which would end the whole test program. The ASSERT leaves only this helper, not
        // the calling test.
        ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Bytes the kernel still holds for the connection. Zero means it has read them all, not that
    // it has already handed them out as lines.
    int unreadAtConnection() const {
        int waiting = 0;
        ::ioctl(connection->handle(), FIONREAD, &waiting);
        return waiting;
    }
    // Takes only what has already arrived and never waits, so an empty result means nothing was
    // written.
    std::string receiveAtPeer() const {
        std::string got;
        char chunk[256];
        ssize_t n;
        while ((n = ::recv(peer.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0) got.append(chunk, n);
        return got;
    }
};

struct LineCase {
    const char* name;
    std::vector<std::string> chunks;  // each chunk is taken in by the reader before the next is sent
    // One more than the longest line returned: 4 gives pieces of at most 3 characters, 10000 of at
    // most 9999.
    std::size_t capacity;
    std::vector<std::string> lines;   // then the peer closes: -1
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

std::string repeat(std::size_t n, char c = 'x') { return std::string(n, c); }

class ReadLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLineCases, CutsLinesAsTheyArrive) {
    const LineCase& c = GetParam();
    Pair pair;
    // Filled by the reader alone and looked at only after join(), so it needs no lock.
    std::vector<std::string> lines;
    std::atomic<int> last{0};
    std::thread reader([&] {
        std::string line;
        int result;
        // 0 is an empty line, not the end; only a negative result stops the loop.
        while ((result = pair.connection->readLine(line, c.capacity)) >= 0) {
            EXPECT_EQ(result, static_cast<int>(line.size()));
            lines.push_back(line);
        }
        // A failed read must clear the line, so a partial one cannot be mistaken for a result.
        EXPECT_TRUE(line.empty());
        last = result;
    });
    for (const std::string& chunk : c.chunks) {
        pair.send(chunk);
        // The reader has taken the chunk in (and is waiting for more) before the next arrives.
        bool taken = waitUntil([&] { return pair.unreadAtConnection() == 0; });
        EXPECT_TRUE(taken);
        // Leaves the loop but not the test: the reader must still be joined, because destroying a
        // running std::thread ends the program.
        if (!taken) break;
    }
    // Closing the peer is what makes the reader's last readLine() fail, so this has to come before
    // join().
    pair.peer.reset();
    reader.join();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(pair.connection->status(), -1);
}

std::string numberedLines(int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += "line " + std::to_string(i) + "\n";
    return all;
}

std::vector<std::string> numberedLineTexts(int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back("line " + std::to_string(i));
    return texts;
}

// CR, LF and zero each end a line, so CR LF yields an extra empty one. A line that reaches the
// capacity is cut there: 4000 + 4000 + 2500 = 10500 characters come out as 9999 and 501. With
// exactly 9999 the full line is returned first and the LF that follows makes an empty one. The
// explicit length 6 keeps the zero inside the string literal.
INSTANTIATE_TEST_SUITE_P(
    Framing, ReadLineCases,
    ::testing::Values(
        LineCase{"CrLfGivesLineThenEmptyLine", {"set clear\r\n"}, 10000, {"set clear", ""}},
        LineCase{"CrLfAndZeroAllEndLines", {std::string("a\0b\rc\n", 6)}, 10000, {"a", "b", "c"}},
        LineCase{"LineSpreadOverChunks", {"se", "t le", "d 1\r", "\nnext\n"}, 10000, {"set led 1", "", "next"}},
        LineCase{"ManyLinesInOneChunk", {numberedLines(500)}, 10000, numberedLineTexts(500)},
        LineCase{"OverlongLineContinuesAsNextLine",
                 {repeat(4000), repeat(4000), repeat(2500), "\n"}, 10000, {repeat(9999), repeat(501)}},
        LineCase{"FullLineThenEndGivesEmptyLine", {repeat(9999) + "\n"}, 10000, {repeat(9999), ""}},
        LineCase{"SmallCapacity", {"abcdefg\n"}, 4, {"abc", "def", "g"}},
        LineCase{"PartialLineIsDroppedWhenPeerCloses", {"done\nhalf a li"}, 10000, {"done"}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(SocketConnection, PeerClosingMidLineIsOneLoggedReadError) {
    LogCapture log(1);
    Pair pair;
    pair.send("set te");
    pair.peer.reset();
    // Filled beforehand to show that a failing read empties it.
    std::string line = "stale";
    EXPECT_EQ(pair.connection->readLine(line), -1);
    EXPECT_EQ(line, "");
    EXPECT_EQ(pair.connection->status(), -1);
    EXPECT_EQ(log.count("Socket error read: 0("), 1) << log.text();
    EXPECT_EQ(log.count(") - socket closed [peer=10000]\n"), 1);
    EXPECT_EQ(log.count("  Socket setting status  -1 for [peer=10000]\n"), 1);
}

TEST(SocketConnection, ClosingTwiceLogsOnceAndEverythingFailsAfterwards) {
    LogCapture log(1);
    Pair pair;
    // Already waiting when the connection closes, yet the readLine() below gives -1 and not this
    // line.
    pair.send("ready\n");
    pair.connection->setStatus(-1);
    pair.connection->setStatus(-1);
    pair.connection->setStatus(0);  // closed is final
    EXPECT_EQ(log.count("  Socket setting status  -1 for [peer=10000]\n"), 1);
    EXPECT_EQ(pair.connection->status(), -1);

    std::string line;
    char byte;
    EXPECT_EQ(pair.connection->readLine(line), -1);
    EXPECT_EQ(pair.connection->readExact(&byte, 1), -1);
    EXPECT_EQ(pair.connection->write("x", 1), -1);
    // Once closed, even an empty write fails, while on an open connection it returns 0.
    EXPECT_EQ(pair.connection->write("x", 0), -1);
    EXPECT_EQ(pair.connection->sendAvailable("x", 1), -1);
    // The peer sees the connection closed.
    char got;
    EXPECT_EQ(::recv(pair.peer.get(), &got, 1, 0), 0);
}

TEST(SocketConnection, WriteCountsAndWholeLines) {
    Pair pair;
    EXPECT_EQ(pair.connection->write("abc", 0), 0);
    // A negative count is taken as nothing to write, not as an error.
    EXPECT_EQ(pair.connection->write("abc", -5), 0);
    EXPECT_EQ(pair.receiveAtPeer(), "");
    EXPECT_EQ(pair.connection->write("abc", 3), 3);
    // The count includes the line end: 9 characters plus CR LF.
    EXPECT_EQ(pair.connection->writeLine("set clear"), 11);
    EXPECT_EQ(pair.receiveAtPeer(), "abcset clear\r\n");
}

TEST(SocketConnection, ReadExactSharesTheBufferWithReadLine) {
    Pair pair;
    char buffer[4];
    EXPECT_EQ(pair.connection->readExact(buffer, 0), 0);
    pair.send("abcdef\nnext\n");
    // All the bytes may be taken from the socket in one go, so the ones after "abcd" must be kept
    // for readLine(), which then continues with "ef".
    ASSERT_EQ(pair.connection->readExact(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    std::string line;
    EXPECT_EQ(pair.connection->readLine(line), 2);
    EXPECT_EQ(line, "ef");
    EXPECT_EQ(pair.connection->readLine(line), 4);
    EXPECT_EQ(line, "next");
}

TEST(SocketConnection, CloseFromAnotherThreadWakesWaitingReadAtOnce) {
    LogCapture log(1);
    Pair pair;
    // No line is ever sent, so a 1 here can only mean that the read has not returned yet.
    std::atomic<int> result{1};
    std::thread reader([&] {
        std::string line;
        result = pair.connection->readLine(line);
    });
    // Let the reader get into its wait; the close must end it either way.
    ASSERT_FALSE(waitUntil([&] { return result != 1; }, 50ms));
    auto closedAt = std::chrono::steady_clock::now();
    pair.connection->close();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 300ms * test::kSlowdown);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(log.count("Socket error read"), 0) << "a close by the owner is no read error";
}

TEST(SocketConnection, ConnectsByDottedAddressAndByHostName) {
    LogCapture log;
    ListeningSocket server(0, "127.0.0.1");
    ASSERT_TRUE(server.isListening());
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto client = SocketConnection::connectTo(host, server.boundPort());
        ASSERT_EQ(client->status(), 0) << host;
        EXPECT_EQ(client->name(), host);
        EXPECT_EQ(client->number(), server.boundPort());
        // Limits the wait for the client to 3 s, so that accept4() is not left blocking if none
        // arrives.
        pollfd waiting{server.handle(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 3000), 1) << host;
        SocketConnection serverSide(FileDescriptor(::accept4(server.handle(), nullptr, nullptr, SOCK_CLOEXEC)), host,
                                    server.boundPort());
        ASSERT_EQ(serverSide.status(), 0) << host;

        EXPECT_EQ(client->writeLine("set clear"), 11);
        std::string line;
        EXPECT_EQ(serverSide.readLine(line), 9);
        EXPECT_EQ(line, "set clear");
        // 12 characters plus CR LF; readLine() on the other side counts the text alone.
        EXPECT_EQ(serverSide.writeLine("set blight 1"), 14);
        EXPECT_EQ(client->readLine(line), 12);
        EXPECT_EQ(line, "set blight 1");
        EXPECT_EQ(client->readLine(line), 0);  // the LF of the CR LF pair
    }
}

TEST(SocketConnection, ConnectFailuresLeaveItClosed) {
    // The probe binds a port the system picks and gives it up at the end of the block, so nothing
    // listens there when the connection is tried.
    std::uint16_t freePort;
    {
        LogCapture log;
        ListeningSocket probe(0);
        freePort = probe.boundPort();
    }
    EXPECT_EQ(SocketConnection::connectTo("127.0.0.1", freePort)->status(), -1);
    // The .invalid domain is reserved and never resolves, so this one fails at the name lookup.
    EXPECT_EQ(SocketConnection::connectTo("no-such-host.invalid", 10000)->status(), -1);
}

TEST(ListeningSocket, SecondSocketOnUsedPortLogsAndDoesNotListen) {
    LogCapture log(1);
    ListeningSocket first(0);
    ASSERT_TRUE(first.isListening());
    int port = first.boundPort();
    EXPECT_EQ(log.count("Server socket started: " + std::to_string(port) + "\n"), 1);

    // The first socket is still alive and holds the port.
    ListeningSocket second(port);
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(second.status(), -1);
    EXPECT_EQ(second.boundPort(), 0);
    EXPECT_EQ(second.failure(), "port already used");
    EXPECT_EQ(log.count("Error 98\n"), 1) << log.text();  // EADDRINUSE
    EXPECT_EQ(log.count("  Socket setting status  -1 for [SERVER3=" + std::to_string(port) + "]\n"), 1);
    EXPECT_EQ(log.count("Server socket NOT started: " + std::to_string(port) + " (port already used)\n"), 1);
}

// Only a port in use is "port already used"; every other failure names the
// address and the reason.
TEST(ListeningSocket, AnAddressThatCannotBeBoundIsNamedWithTheReason) {
    const struct {
        const char* address;
        std::string failure;
    } cases[] = {
        {"192.0.2.1", "cannot listen on 192.0.2.1: Cannot assign requested address"},  // not an address of this machine
        {"no-such-host.invalid", "cannot listen on no-such-host.invalid: not an IP address, nor a host name that has an IPv4 one"},
        {"fe80::1", "cannot listen on fe80::1: Invalid argument"},  // link-local without a scope
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the count of 1 below belongs to this address alone.
        LogCapture log;
        ListeningSocket socket(0, c.address);
        EXPECT_FALSE(socket.isListening()) << c.address;
        EXPECT_EQ(socket.failure(), c.failure);
        // The 0 is the port asked for, since no port was ever bound.
        EXPECT_EQ(log.count("Server socket NOT started: 0 (" + c.failure + ")\n"), 1) << log.text();
    }
}

}  // namespace
}  // namespace zel
