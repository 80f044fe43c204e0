#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/LineService.h"
#include "support/Conditions.h"

namespace zel::test {

using namespace std::chrono_literals;

// Collects what DebugLog writes while it lives, at the given threshold.
class LogRecorder {
public:
    explicit LogRecorder(int threshold = 0);
    ~LogRecorder();
    std::string text() const;
    int count(const std::string& piece) const;
    bool waitFor(const std::string& piece, std::chrono::milliseconds limit = 3000ms) const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A line client on raw POSIX sockets, independent of the code under test.
class TestClient {
public:
    // Connects to 127.0.0.1:port; a small receive buffer makes a client that
    // does not read fill up sooner.
    explicit TestClient(std::uint16_t port, int receiveBuffer = 0);
    // Takes over a connected stream socket, such as one end of a socket pair.
    static std::unique_ptr<TestClient> adopt(int socket);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // The next line the server ended with "\r\n"; a line with any other end
    // comes back with a "<bad end>" mark. Empty when nothing came in time or the
    // connection closed.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = 3000ms);
    std::vector<std::string> readLines(int count, std::chrono::milliseconds limit = 3000ms);
    // True when the server closed the connection (reading and dropping what is left).
    bool waitForClose(std::chrono::milliseconds limit = 3000ms);
    void close();

private:
    TestClient() = default;

    int fd_ = -1;
    std::string buffer_;
    bool closedByPeer_ = false;
};

// A recording stand-in for the device controller: executes lines by
// recording them and, when echo is on, sending each back to all clients the
// way the controller announces a change (under its notification lock).
class RecordingService : public LineService {
public:
    static const std::string kGreeting;
    static const std::vector<std::string> kGreetingLines;

    bool execute(const std::string& line) override;
    std::string describeState() override { return kGreeting; }
    void setServer(ServerLink* server) override;

    // Sends a line the way the controller does (nothing when no server is attached).
    void notify(const std::string& line);

    std::vector<std::string> executed() const;
    // Lines whose execution has returned (executed() lists them as they start).
    int completed() const { return completed_; }
    std::vector<ServerLink*> serverHistory() const;

    bool echo = true;
    std::chrono::milliseconds executeDelay{0};

private:
    mutable std::recursive_mutex notificationLock_;
    ServerLink* server_ = nullptr;
    mutable std::mutex recordLock_;
    std::vector<std::string> executed_;
    std::vector<ServerLink*> serverHistory_;
    std::atomic<int> completed_{0};
};

}  // namespace zel::test
