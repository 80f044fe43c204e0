// Clients whose resources could not be had: a writer without its wake-up
// descriptor (the process had none left) must still deliver what is queued and
// stop when asked; a client whose threads could not start must be let go.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/ClientWriter.h"
#include "net/TcpServer.h"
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

#if defined(__x86_64__)
constexpr std::uint32_t kThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kThisArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kThisArchitecture = 0;
#endif

// Makes every thread the calling thread starts fail with EAGAIN, as when the
// system has no threads left to give: clone and clone3 answer so (a seccomp
// filter, which holds for this thread only and ends with it).
bool refuseNewThreadsOnThisThread() {
    if (kThisArchitecture == 0) return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST(TcpServerClients, AClientWhoseThreadsCannotStartIsLetGoAndTheServerGoesOn) {
    if (kThisArchitecture == 0) GTEST_SKIP() << "no seccomp filter for this architecture here";
    test::LogCapture log;
    test::RecordingService service;
    TcpServer server(service, 0, "127.0.0.1", TcpServer::kDefaultMaxClients, {});
    ASSERT_TRUE(server.isListening());

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto stranded = test::LineClient::adopt(ends[1]);
    FileDescriptor serverEnd(ends[0]);
    bool refused = false;
    bool adopted = false;
    int filterError = 0;
    std::thread([&] {
        refused = refuseNewThreadsOnThisThread();
        filterError = errno;
        if (refused) adopted = server.adoptConnection(std::move(serverEnd), "no threads");
    }).join();
    if (!refused) GTEST_SKIP() << "this system refuses seccomp filters: " << std::strerror(filterError);
    EXPECT_TRUE(adopted);
    EXPECT_EQ(log.count("CLIENT no threads dropped: its thread could not be started\n"), 1) << log.text();
    // It is collected, does not count against the limit, and its peer sees the end.
    EXPECT_TRUE(test::waitUntil([&] { return server.clientCount() == 0; }));
    EXPECT_TRUE(stranded->waitForClose());

    // The next client is served as always.
    test::LineClient next(server.port());
    EXPECT_EQ(next.readLines(6), test::RecordingService::kGreetingLines);
    EXPECT_EQ(server.clientCount(), 1);
}

}  // namespace
}  // namespace zel
