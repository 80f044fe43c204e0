#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zelctl/Confirmation.h"

namespace zel {
class SocketConnection;
}

namespace zel::ctl {

// What the server holds, as its greeting and the lines after it tell.
struct HeldPicture {
    std::uint8_t leds = 0;
    std::uint8_t lcd = 0;
    int backlight = 0;
    int contrast = 0;
    std::string rows[2];  // display codes, 20 each
    std::map<int, std::string> userCharacters;  // number -> eight row bytes
    bool moduleAway = false;
    // "keyboard" or "flasher" as the server says; empty from a server that does not.
    std::string mode;

    // Takes in one line from the server; false when it is none of the
    // lines that describe the picture or the module's presence.
    bool apply(std::string_view line);
};

// Closes a connection when a deadline passes, so that a read waiting on it
// ends; a deadline that is moved or cleared in time does nothing.
class Deadline {
public:
    explicit Deadline(SocketConnection& connection);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void arm(std::chrono::milliseconds fromNow);
    void clear();
    bool passed() const;

private:
    void run();

    SocketConnection& connection_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool passed_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// How a wait ended.
enum class WaitEnd { Confirmed, Failed, Away, TimedOut, Closed };

struct WaitResult {
    WaitEnd end = WaitEnd::Closed;
    std::string line;    // Confirmed: the confirming line
    std::string reason;  // Failed, Away: what the server said
};

// One connection to a line server: greeted, then lines out and their
// confirmations in, within a time limit for each wait.
class ServerSession {
public:
    // Six lines make the greeting; user characters, the module's mode and its
    // absence may follow them.
    static constexpr int kGreetingLines = 6;
    // A line no server understands: its answer "err not understood", which
    // goes to its sender only, tells that everything before it has arrived.
    static constexpr const char* kEndOfGreetingQuery = "# zelctl: end of greeting";

    ServerSession(std::unique_ptr<SocketConnection> connection, std::chrono::milliseconds limit);
    ~ServerSession();

    // Connects; nothing when the server cannot be reached.
    static std::unique_ptr<ServerSession> open(const std::string& host, std::uint16_t port,
                                               std::chrono::milliseconds limit);

    // Reads the six greeting lines; false when the connection ended first.
    bool readGreeting();
    // Sends the end-of-greeting query and waits for its answer (Confirmed):
    // afterwards the picture holds the whole greeting and the module's presence.
    WaitResult completeGreeting();
    bool send(const std::string& line);
    // Sends nothing; reads lines (keeping the picture) until `confirmation`
    // decides or the time limit passes.
    WaitResult waitFor(const Confirmation& confirmation);
    // The next line, waiting at most `limit` (without one, as long as it
    // takes); nothing once the connection ended or the limit passed (then
    // timedOut() says so).
    std::optional<std::string> nextLine(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // True when a read ended because its time limit passed.
    bool timedOut() const { return deadline_.passed(); }
    const HeldPicture& picture() const { return picture_; }
    bool moduleAway() const { return picture_.moduleAway; }

private:
    std::optional<std::string> readLine();

    std::unique_ptr<SocketConnection> connection_;
    std::chrono::milliseconds limit_;
    Deadline deadline_;
    HeldPicture picture_;
};

}  // namespace zel::ctl
