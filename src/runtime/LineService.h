#pragma once

#include <functional>
#include <string>

namespace zel {

// What a line server offers to whoever produces lines for its clients.
class ServerLink {
public:
    virtual ~ServerLink() = default;
    // Writes one line to every connected client, in connection order.
    virtual void sendToAll(const std::string& text) = 0;
};

// Takes a line meant only for the client whose line is being carried out.
using ReplyToSender = std::function<void(const std::string& text)>;

// What a line server needs from whoever answers its clients' lines.
class LineService {
public:
    virtual ~LineService() = default;
    // Carries out one received line; true when it was understood.
    virtual bool execute(const std::string& line) = 0;
    // The same for a line that one client sent: what is meant for that client
    // alone goes to `replyToSender`, everything else to all clients as usual.
    // A service that never answers one client alone need not override it.
    virtual bool executeFrom(const std::string& line, const ReplyToSender& replyToSender) {
        static_cast<void>(replyToSender);
        return execute(line);
    }
    // The greeting for a new client: the current state as protocol lines.
    virtual std::string describeState() = 0;
    // Attaches (or, with null, detaches) the server that receives produced lines.
    virtual void setServer(ServerLink* server) = 0;

    // Hands the greeting to `deliver` while no produced line can go out, so a
    // client listed inside `deliver` sees every line that follows its greeting
    // and none that the greeting already shows. Never waits for a command.
    virtual void greet(const std::function<void(const std::string&)>& deliver) { deliver(describeState()); }

    // Makes every wait of a command in progress (and of those that start until
    // resumeWaits) give up at once, so that a server going down is not held up
    // by a module that does not answer.
    virtual void abandonWaits() {}
    virtual void resumeWaits() {}
};

}  // namespace zel
