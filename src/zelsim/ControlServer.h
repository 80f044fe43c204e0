#pragma once

#include <poll.h>

#include <chrono>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/UniqueFd.h"
#include "zelsim/ControlProtocol.h"

namespace zel::sim {

// The control socket: a stream socket whose clients send command lines and get
// one reply line each, in order. A held reply (the waits) holds the lines after
// it too. Served from one thread only; the protocol does its own locking.
class ControlServer {
public:
    using Clock = std::chrono::steady_clock;

    ControlServer(std::string path, ControlProtocol& protocol) : path_(std::move(path)), protocol_(protocol) {}
    ~ControlServer() { close(); }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& path() const { return path_; }
    bool listen(std::string& error);
    // Ends every client and removes the socket.
    void close();

    // The descriptors to poll, appended to `entries`; `serve` takes back the
    // same entries with their events.
    void addPollEntries(std::vector<pollfd>& entries) const;
    void serve(std::span<const pollfd> entries);

    // Sends the held replies whose condition holds or whose time is up.
    void answerHeld(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;

private:
    struct HeldReply {
        Clock::time_point deadline;
        HeldWait wait;
    };
    struct Client {
        UniqueFd fd;
        std::string input;
        std::optional<HeldReply> held;
    };

    void acceptClients();
    bool serveClient(Client& client);
    void answerLines(Client& client);

    const std::string path_;
    ControlProtocol& protocol_;
    UniqueFd listener_;
    std::list<Client> clients_;
};

}  // namespace zel::sim
