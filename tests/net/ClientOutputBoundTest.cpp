// The bound on what a client that stops reading may hold back: the size of the
// line being added counts, so the queue never grows past the bound.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstddef>
#include <memory>
#include <string>

#include "net/ClientWriter.h"
#include "support/LogCapture.h"

namespace zel {
namespace {

constexpr std::size_t kBound = 4096;
constexpr std::size_t kLineEnd = 2;  // "\r\n"

// A writer whose peer never reads, with output already waiting: the socket has
// taken all it will, so what is queued stays queued. The writer thread is not
// started, so nothing but sendLine() touches the queue.
class StalledClient {
public:
    StalledClient() {
        int ends[2];
        ok_ = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
        if (!ok_) return;
        peer_ = FileDescriptor(ends[1]);
        int smallBuffer = 4096;
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer);
        connection_ = std::make_unique<SocketConnection>(FileDescriptor(ends[0]), "stalled", 1);
        connection_->setNonBlocking();
        ClientOutputLimits limits;
        limits.maxPendingBytes = kBound;
        writer_ = std::make_unique<ClientWriter>(*connection_, limits);
        const std::string filler(500, 'f');
        for (int line = 0; line < 10000 && writer_->pendingBytes() == 0; ++line) {
            if (!writer_->sendLine(filler)) return;
        }
        ok_ = writer_->pendingBytes() > 0;
    }

    bool ready() const { return ok_; }
    ClientWriter& writer() { return *writer_; }
    SocketConnection& connection() { return *connection_; }

private:
    bool ok_ = false;
    FileDescriptor peer_;
    std::unique_ptr<SocketConnection> connection_;
    std::unique_ptr<ClientWriter> writer_;
};

struct BoundCase {
    const char* name;
    std::size_t overTheRoomLeft;  // bytes beyond what still fits
    bool kept;
};

class OutputBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(OutputBound, ALineIsQueuedOnlyIfItFitsWhole) {
    const BoundCase& c = GetParam();
    test::LogCapture log;
    StalledClient client;
    ASSERT_TRUE(client.ready());
    const std::size_t pending = client.writer().pendingBytes();
    ASSERT_LT(pending + kLineEnd, kBound);

    const std::string line(kBound - pending - kLineEnd + c.overTheRoomLeft, 'x');
    EXPECT_EQ(client.writer().sendLine(line), c.kept);
    EXPECT_LE(client.writer().pendingBytes(), kBound);
    if (c.kept) {
        EXPECT_EQ(client.writer().pendingBytes(), kBound);
        EXPECT_EQ(client.connection().status(), 0);
        EXPECT_EQ(log.count("dropped"), 0);
    } else {
        EXPECT_EQ(client.writer().pendingBytes(), 0u);
        EXPECT_NE(client.connection().status(), 0);
        EXPECT_EQ(log.count("CLIENT stalled dropped: too much output pending (" + std::to_string(pending) +
                            " bytes pending)"),
                  1);
    }
}

INSTANTIATE_TEST_SUITE_P(ClientWriter, OutputBound,
                         ::testing::Values(BoundCase{"JustFits", 0, true}, BoundCase{"OneByteMore", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel
