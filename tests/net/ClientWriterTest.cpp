// A client's writer that could not make its wake-up descriptor (the process
// had none left) must still deliver what is queued and stop when asked.

#include "net/ClientWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/Conditions.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// While it lives, every new descriptor fails with EMFILE: the limit is set to
// the lowest free number, below which all are taken.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        active_ = lowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    bool active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
};

// Reads from `fd` until `expected` bytes have come or nothing comes for the limit.
std::string readAll(int fd, std::size_t expected, std::chrono::milliseconds quietLimit) {
    std::string got;
    char buffer[65536];
    while (got.size() < expected) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(quietLimit.count())) <= 0) break;
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
}

TEST(ClientWriter, WithoutAWakeUpDescriptorItStillDeliversEverythingAndStops) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    FileDescriptor peer(ends[1]);
    SocketConnection connection(FileDescriptor(ends[0]), "test", 1);
    ClientOutputLimits limits;
    limits.maxPendingBytes = std::size_t{8} << 20;
    limits.stallLimit = 30s;  // so that a writer that never wakes is not dropped instead
    // The undefined-behaviour checker needs a descriptor of its own the first
    // time it checks a type's objects: one writer made before meets that need.
    std::make_unique<ClientWriter>(connection, limits).reset();
    std::unique_ptr<ClientWriter> writer;
    {
        NoFreeDescriptors none;
        ASSERT_TRUE(none.active());
        writer = std::make_unique<ClientWriter>(connection, limits);
    }
    ASSERT_TRUE(writer->start());
    // Far more than the socket holds: the rest waits for the writer thread.
    const std::string line(999, 'x');
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(writer->sendLine(line));
        expected += line + "\r\n";
    }
    ASSERT_GT(writer->pendingBytes(), 0u);
    std::string got = readAll(peer.get(), expected.size(), 2s * test::kSlowdown);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(writer->stop(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s * test::kSlowdown);
}

}  // namespace
}  // namespace zel
