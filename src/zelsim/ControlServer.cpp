/*
 * Answers command lines from local stream clients within a poll loop. Received bytes collect in
 * each client's buffer, complete lines go to the protocol one at a time, and the replies go back
 * on the same socket. A wait is parked in the client's held field, which stops its later lines
 * until answerHeld sends the reply and takes them up again. nextDeadline tells the loop when the
 * earliest wait runs out.
 */
#include "zelsim/ControlServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "zelsim/ListeningSocket.h"

namespace zel::sim {
namespace {

constexpr std::size_t kLongestControlLine = std::size_t{64} * 1024;

void sendLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed client into an error return instead of a SIGPIPE.
        // send may take only part of the text, hence the loop.
        ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;  // the client went away
        sent += static_cast<std::size_t>(count);
    }
}

}  // namespace

bool ControlServer::listen(std::string& error) {
    listener_ = listenOn(path_, SOCK_STREAM, error);
    return listener_.valid();
}

void ControlServer::close() {
    clients_.clear();
    // Only a server that is listening removes the path, so a failed listen leaves another module's
    // socket in place.
    if (!listener_.valid()) return;
    listener_.reset();
    ::unlink(path_.c_str());
}

void ControlServer::addPollEntries(std::vector<pollfd>& entries) const {
    entries.push_back({listener_.get(), POLLIN, 0});
    for (const Client& client : clients_) entries.push_back({client.fd.get(), POLLIN, 0});
}

void ControlServer::serve(std::span<const pollfd> entries) {
    // The clients' entries follow the listener's, in list order.
    std::size_t index = 1;
    // The index moves on even when a client is erased, so the next client still meets its own
    // entry.
    for (auto it = clients_.begin(); it != clients_.end() && index < entries.size(); ++index) {
        bool alive = entries[index].revents == 0 || serveClient(*it);
        it = alive ? std::next(it) : clients_.erase(it);
    }
    if (!entries.empty() && entries[0].revents != 0) acceptClients();
}

void ControlServer::acceptClients() {
    for (;;) {
        // The listener is non-blocking, so accept4 fails once no client is waiting, which ends the
        // loop.
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        Client client;
        client.fd.reset(fd);
        clients_.push_back(std::move(client));
    }
}

// Reads and answers one client's complete lines; false when it has gone.
bool ControlServer::serveClient(Client& client) {
    char buffer[4096];
    ssize_t count = ::recv(client.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (count == 0) return false;
    client.input.append(buffer, static_cast<std::size_t>(count));
    answerLines(client);
    // Checked after answering, so only an unfinished line and lines waiting behind a held reply
    // count towards the limit.
    return client.input.size() <= kLongestControlLine;
}

void ControlServer::answerLines(Client& client) {
    std::size_t end;
    while (!client.held && (end = client.input.find('\n')) != std::string::npos) {
        std::string line = client.input.substr(0, end);
        client.input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto reply = protocol_.answer(line);
        if (const std::string* text = std::get_if<std::string>(&reply)) {
            sendLine(client.fd.get(), *text);
        } else {
            const HeldWait& wait = std::get<HeldWait>(reply);
            client.held = HeldReply{Clock::now() + wait.timeout, wait};
        }
    }
}

void ControlServer::answerHeld(Clock::time_point now) {
    for (Client& client : clients_) {
        if (!client.held) continue;
        std::optional<std::string> reply;
        // The condition is tested before the deadline, so a wait fulfilled just as its time runs
        // out still succeeds.
        if (protocol_.ready(client.held->wait)) {
            reply = protocol_.readyReply(client.held->wait);
        } else if (client.held->deadline <= now) {
            reply = "error timeout";
        }
        if (reply) {
            // Cleared first, because answerLines does nothing while a reply is held.
            client.held.reset();
            sendLine(client.fd.get(), *reply);
            answerLines(client);  // lines that came in while the reply was held
        }
    }
}

std::optional<ControlServer::Clock::time_point> ControlServer::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Client& client : clients_) {
        if (client.held && (!next || client.held->deadline < *next)) next = client.held->deadline;
    }
    return next;
}

}  // namespace zel::sim
