/*
 * Plays the service behind a server under test: it records each line executed and, with echo on,
 * sends it back through the attached server. execute() records first, then sleeps, echoes and
 * counts last, so executed() can run ahead of completed().
 */
#include "NetTestSupport.h"

#include <thread>

namespace zel::test {

const std::vector<std::string> RecordingService::kGreetingLines = {
    "set led x00", "set lcd x04", "set blight 1", "set contrast 22", "set text 0 0 Hello \\1", "set text 0 1 World"};

// Must stay below kGreetingLines, since statics of one file are initialised in order of
// definition.
const std::string RecordingService::kGreeting = [] {
    std::string joined;
    for (const auto& line : kGreetingLines) joined += (joined.empty() ? "" : "\r\n") + line;
    return joined;
}();

bool RecordingService::execute(const std::string& line) {
    {
        // Released before the sleep and the echo, so readers of the record never wait for a slow
        // command.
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
    // Waits for a broadcast in progress, so notify() no longer uses the old server once this
    // returns.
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
