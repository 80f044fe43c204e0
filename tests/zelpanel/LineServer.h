#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

// A line server for the panel's tests: listens on 127.0.0.1 on a free port,
// takes one client at a time (a new one replaces the last) and records every
// byte it receives. Waits end on their event or give up after a generous limit.
class LineServer {
public:
    static constexpr std::chrono::milliseconds kWaitLimit{5000};

    LineServer();
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    int port() const { return port_; }

    bool waitForClient(std::chrono::milliseconds limit = kWaitLimit);
    // Raw bytes to the current client.
    void send(const std::string& bytes);
    // Ends the current client's connection from the server's side.
    void closeClient();

    // Everything received, and the "\r\n"-terminated lines among it.
    std::string received();
    std::vector<std::string> lines();
    bool waitForLines(std::size_t count, std::chrono::milliseconds limit = kWaitLimit);
    // True when the client closed its side.
    bool waitForHangUp(std::chrono::milliseconds limit = kWaitLimit);
    int clientsAccepted();

private:
    static std::vector<std::string> splitLines(const std::string& text);
    void serve();
    void dropClient();

    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int client_ = -1;
    int accepted_ = 0;
    bool hungUp_ = false;
    std::string received_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace zel::test
