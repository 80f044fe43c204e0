// zelhost against hostile clients: an endless line, random bytes, odd
// commands, a client that never reads, and thousands of idle connections.
// After each, the host must still greet a new client and serve its commands.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "reliability/ReliabilitySupport.h"
#include "support/TempDir.h"

namespace zel::test {
namespace {

class HostBadInput : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments = {}, std::vector<std::string> environment = {}) {
        host = std::make_unique<HostUnderTest>(std::move(arguments), std::move(environment));
        ASSERT_EQ(host->failure(), "");
    }

    // A new client is greeted and its command reaches it and `others`.
    void expectServing(const std::string& command, std::vector<LineClient*> others = {}) {
        LineClient client(host->port());
        EXPECT_EQ(client.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size())
            << host->process().output().substr(0, 2000);
        ASSERT_TRUE(client.send(command + "\r\n"));
        EXPECT_EQ(client.readLine(), command);
        for (LineClient* other : others) EXPECT_EQ(other->readLine(), command);
        EXPECT_FALSE(host->process().wait(0ms).has_value()) << "zelhost ended";
    }

    // The lines the host echoed to standard output as received, in order.
    std::vector<std::string> receivedLines() {
        std::vector<std::string> lines;
        std::istringstream output(host->process().output());
        const std::string prefix = "S_RX(127.0.0.1):";
        for (std::string line; std::getline(output, line);) {
            if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }

    std::unique_ptr<HostUnderTest> host;
};

TEST_F(HostBadInput, AMegabyteWithoutALineEndIsCutInto9999CharacterLinesAndTheHostGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start());
    LineClient observer(host->port());
    ASSERT_EQ(observer.readLines(kStartupGreeting.size()), kStartupGreeting);
    LineClient flooder(host->port());
    ASSERT_EQ(flooder.readLines(kStartupGreeting.size()), kStartupGreeting);

    const std::size_t total = 1000000;
    ASSERT_TRUE(flooder.send(std::string(total, 'A')));
    // The end of the flood, then a command: it runs once every piece before it has.
    ASSERT_TRUE(flooder.send("\r\nset blight 0\r\n"));
    EXPECT_EQ(observer.readLine(10s), "set blight 0");
    // No piece is a command: the flooder alone hears so, once for each.
    for (std::size_t piece = 0; piece < total / 9999 + 1; ++piece) {
        EXPECT_EQ(flooder.readLine(), "err not understood") << piece;
    }
    EXPECT_EQ(flooder.readLine(), "set blight 0");
    ASSERT_TRUE(host->process().waitForLine("S_RX(127.0.0.1):set blight 0"));

    std::vector<std::string> lines = receivedLines();
    ASSERT_EQ(lines.size(), total / 9999 + 2) << "100 full pieces, the 100-character rest and the command";
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i], std::string(9999, 'A')) << i;
    EXPECT_EQ(lines[lines.size() - 2], std::string(total % 9999, 'A'));
    ASSERT_NO_FATAL_FAILURE(expectServing("set contrast 30", {&observer, &flooder}));
}

TEST_F(HostBadInput, RandomBytesAndMalformedCommandsLeaveTheHostServing) {
    TempDir runtimeDir;
    ASSERT_NO_FATAL_FAILURE(start({}, {"XDG_RUNTIME_DIR=" + runtimeDir.path()}));
    LineClient observer(host->port());
    ASSERT_EQ(observer.readLines(kStartupGreeting.size()), kStartupGreeting);

    std::mt19937 random(20240917);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int client = 0; client < 4; ++client) {
        LineClient noise(host->port());
        std::string bytes(64 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(byte(random));
        // Lines starting with a command word, followed by garbage.
        for (const char* word : {"set text ", "set inte ", "set exte ", "set font ", "get ", "set "}) {
            bytes += std::string("\n") + word + bytes.substr(client * 100, 200);
        }
        EXPECT_TRUE(noise.send(bytes + "\r\n"));
    }
    const std::vector<std::string> malformed = {
        "set text 99999 -7 far away", "set text -1 4294967296 x", "set text 0 0 " + std::string(5000, '\\'),
        "set font 300 1 2 3", "set font 0 999999999999 -1 x y z", "set relay -99999999999999",
        "set led xZZ", "set lcd x", "set blight", "set contrast 1e99",
        "set inte ../../../../tmp/zel-escape", "set exte " + std::string(300, '|'), "get exte ../../etc/passwd",
        "get", "set", std::string(9998, ' ') + "x",
    };
    LineClient odd(host->port());
    ASSERT_EQ(odd.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
    for (const auto& line : malformed) ASSERT_TRUE(odd.send(line + "\r\n"));
    ASSERT_TRUE(odd.send("set blight 0\r\n"));
    // The odd client's lines run in order: once its last command is echoed, all have run.
    for (std::optional<std::string> line; (line = odd.readLine(20s)) && *line != "set blight 0";) {
        EXPECT_FALSE(line->ends_with("<bad end>"));
    }
    EXPECT_FALSE(host->process().wait(0ms).has_value()) << "zelhost ended";
    ASSERT_NO_FATAL_FAILURE(expectServing("set contrast 31"));
    // Path-like words are screen text: the only files written are the working
    // files, in the host's one private folder.
    std::vector<std::filesystem::path> folders(std::filesystem::directory_iterator(runtimeDir.path()), {});
    ASSERT_EQ(folders.size(), 1u);
    const std::set<std::string> workingFiles = {"ieprom.hex", "eeprom.hex", "ieprom_read.hex", "eeprom_read.hex"};
    int written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(runtimeDir.path())) {
        if (entry.path().parent_path() == folders[0]) {
            EXPECT_TRUE(workingFiles.contains(entry.path().filename().string())) << entry.path();
            ++written;
        } else {
            EXPECT_EQ(entry.path(), folders[0]);
        }
    }
    EXPECT_GT(written, 0) << "set inte and set exte write their working files there";
}

TEST_F(HostBadInput, AClientThatNeverReadsIsDroppedAndHoldsUpNobody) {
    ASSERT_NO_FATAL_FAILURE(start());
    LineClient sleeper(host->port(), 4096);  // connects, is greeted, never reads again
    LineClient active(host->port());
    ASSERT_EQ(active.readLines(kStartupGreeting.size()), kStartupGreeting);
    long residentBefore = residentKib(host->pid());

    // Long lines, so the sleeper's share piles up fast: 45 bytes each time.
    const int rounds = 60;
    const int perRound = 1000;
    auto start = Clock::now();
    for (int round = 0; round < rounds && host->process().output().find("CLIENT 127.0.0.1 dropped") == std::string::npos; ++round) {
        std::string burst;
        for (int i = 0; i < perRound; ++i) burst += "set text 0 0 " + std::string(19, 'a' + round % 26) + "\\1\r\n";
        ASSERT_TRUE(active.send(burst));
        for (int i = 0; i < perRound; ++i) {
            std::optional<std::string> line = active.readLine(10s);
            ASSERT_TRUE(line.has_value()) << "round " << round << ", line " << i;
            ASSERT_EQ(*line, "set text 0 0 " + std::string(19, 'a' + round % 26) + "\\1") << round << " " << i;
        }
    }
    // Dropped for holding back too much, or at the latest once it took nothing for 5 s.
    EXPECT_TRUE(host->process().waitForLine("CLIENT 127.0.0.1 dropped: ", 10s)) << host->process().output().substr(0, 3000);
    auto took = Clock::now() - start;
    EXPECT_LT(took, 20s);
    if (kResidentSizeMeaningful) {
        EXPECT_LT(residentKib(host->pid()) - residentBefore, 8 * 1024) << "KiB";
    }
    ASSERT_NO_FATAL_FAILURE(expectServing("set blight 1", {&active}));
}

TEST_F(HostBadInput, ThousandsOfIdleConnectionsAreRefusedBeyondTheLimitAndTheHostServesAfterwards) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int connections = files.rlim_cur >= 3000 ? 2500 : static_cast<int>(files.rlim_cur) - 200;
    const int limit = 64;
    ASSERT_NO_FATAL_FAILURE(start({"--max-clients", std::to_string(limit)}));
    {
        LineClient probe(host->port());
        ASSERT_EQ(probe.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());
    }
    ASSERT_TRUE(host->process().waitForLine("   Garbage: deleting client 127.0.0.1"));
    // Clients are served as soon as the server is up, which is a moment before
    // the service's own thread starts: counted once that runs too.
    ASSERT_TRUE(waitUntil([&] { return threadsNamed(host->pid(), "host-service") == 1; }))
        << joined(threadNamesOf(host->pid()));
    // Every thread but the first has a name of its own, so one left over can be told.
    std::vector<std::string> namesBefore = threadNamesOf(host->pid());
    const long threadsBefore = static_cast<long>(namesBefore.size());
    EXPECT_EQ(std::count(namesBefore.begin(), namesBefore.end(), "zelhost"), 1 + kRuntimeThreads)
        << joined(namesBefore);

    std::vector<std::unique_ptr<LineClient>> idle;
    for (int i = 0; i < connections; ++i) {
        idle.push_back(std::make_unique<LineClient>(host->port(), 4096));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // The first `limit` are greeted and kept; every one after is closed at once with a level-0 line.
    int refused = connections - limit;
    const std::string refusal = "CLIENT refused from IP 127.0.0.1: 64 clients connected (limit 64)\n";
    EXPECT_TRUE(waitUntil([&] { return countOf(host->process().output(), refusal) == refused; }, 30s))
        << countOf(host->process().output(), refusal) << " refusals of " << refused;
    for (int i = 0; i < limit; ++i)
        EXPECT_EQ(idle[i]->readLines(kStartupGreeting.size()).size(), kStartupGreeting.size()) << i;
    EXPECT_TRUE(idle[limit]->waitForClose());
    EXPECT_TRUE(idle.back()->waitForClose());
    EXPECT_LE(threadsOf(host->pid()), threadsBefore + 2 * limit);

    // While full, a new client is refused; once the idle ones are gone, one is served.
    LineClient whileFull(host->port());
    EXPECT_TRUE(whileFull.waitForClose());
    idle.clear();
    // No client's thread stays (a thread of the last probe may still have been ending when counted).
    EXPECT_TRUE(waitUntil([&] { return threadsOf(host->pid()) <= threadsBefore; }, 10s))
        << joined(threadNamesOf(host->pid())) << "; before: " << joined(namesBefore);
    ASSERT_NO_FATAL_FAILURE(expectServing("set led x05"));
}

}  // namespace
}  // namespace zel::test
