#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "runtime/DebugLog.h"

namespace zel::test {

LogRecorder::LogRecorder(int threshold) {
    DebugLog::setLevel(threshold);
    DebugLog::setChannel([this](std::string_view text) {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ += text;
    });
}

LogRecorder::~LogRecorder() {
    DebugLog::setLevel(0);
    DebugLog::resetChannel();
}

std::string LogRecorder::text() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
}

int LogRecorder::count(const std::string& piece) const {
    std::string all = text();
    int found = 0;
    for (auto at = all.find(piece); at != std::string::npos; at = all.find(piece, at + piece.size())) ++found;
    return found;
}

bool LogRecorder::waitFor(const std::string& piece, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return count(piece) > 0; }, limit);
}

TestClient::TestClient(std::uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) close();
}

std::unique_ptr<TestClient> TestClient::adopt(int socket) {
    std::unique_ptr<TestClient> client(new TestClient);
    client->fd_ = socket;
    return client;
}

TestClient::~TestClient() { close(); }

void TestClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TestClient::send(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += static_cast<std::size_t>(sent);
    }
}

std::optional<std::string> TestClient::readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto end = buffer_.find_first_of("\r\n");
        if (end != std::string::npos && (buffer_[end] == '\n' || end + 1 < buffer_.size())) {
            bool proper = buffer_.compare(end, 2, "\r\n") == 0;
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + (proper ? 2 : 1));
            return proper ? line : line + "<bad end>";
        }
        if (fd_ < 0 || closedByPeer_) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closedByPeer_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::vector<std::string> TestClient::readLines(int count, std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (static_cast<int>(lines.size()) < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::optional<std::string> line = readLine(std::max(left, 0ms));
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

bool TestClient::waitForClose(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closedByPeer_ && fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) closedByPeer_ = true;
    }
    return closedByPeer_;
}

const std::vector<std::string> RecordingService::kGreetingLines = {
    "set led x00", "set lcd x04", "set blight 1", "set contrast 22", "set text 0 0 Hello \\1", "set text 0 1 World"};

const std::string RecordingService::kGreeting = [] {
    std::string joined;
    for (const auto& line : kGreetingLines) joined += (joined.empty() ? "" : "\r\n") + line;
    return joined;
}();

bool RecordingService::execute(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        executed_.push_back(line);
    }
    if (executeDelay.count() > 0) std::this_thread::sleep_for(executeDelay);
    if (echo) notify(line);
    ++completed_;
    return true;
}

void RecordingService::notify(const std::string& line) {
    std::lock_guard<std::recursive_mutex> guard(notificationLock_);
    if (server_ != nullptr) server_->sendToAll(line);
}

void RecordingService::setServer(ServerLink* server) {
    std::lock_guard<std::recursive_mutex> guard(notificationLock_);
    server_ = server;
    std::lock_guard<std::mutex> record(recordLock_);
    serverHistory_.push_back(server);
}

std::vector<std::string> RecordingService::executed() const {
    std::lock_guard<std::mutex> guard(recordLock_);
    return executed_;
}

std::vector<ServerLink*> RecordingService::serverHistory() const {
    std::lock_guard<std::mutex> guard(recordLock_);
    return serverHistory_;
}

}  // namespace zel::test
