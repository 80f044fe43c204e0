#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zel::mqtt {

struct OutgoingMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// What waits to be published. Retained state keeps only its newest value per
// topic and goes out when it changed or the connection is new; events queue
// up to a bound and are dropped while there is no connection (a key pressed
// a minute ago should not start a scene now). At most `inFlightLimit`
// messages are handed out and not yet acknowledged by the broker, so the
// client library's queue is bounded too.
class Outbox {
public:
    Outbox(std::size_t inFlightLimit, std::size_t eventLimit);

    // Sets a retained topic's value; it goes out when it differs from the
    // last one sent on this connection.
    void setState(const std::string& topic, const std::string& payload);
    // The value a retained topic will have (or has), if any.
    const std::string* stateOf(const std::string& topic) const;
    // Queues an event; false when it was dropped (no connection, or the
    // oldest queued event made room for it).
    bool addEvent(const std::string& topic, const std::string& payload);

    // A new connection: every retained value goes out again.
    void connected();
    void disconnected();
    void acknowledged();

    // The next message to publish now, when the in-flight bound allows one.
    std::optional<OutgoingMessage> next();

    bool isConnected() const { return connected_; }
    std::size_t inFlight() const { return inFlight_; }
    std::size_t queuedEvents() const { return events_.size(); }

private:
    struct State {
        std::string topic;
        std::string payload;
        bool sent = false;  // on this connection, with this payload
    };

    const std::size_t inFlightLimit_;
    const std::size_t eventLimit_;
    bool connected_ = false;
    std::size_t inFlight_ = 0;
    std::vector<State> states_;  // in the order the topics first appeared
    std::size_t cursor_ = 0;     // where the search for unsent state resumes
    std::deque<OutgoingMessage> events_;
};

}  // namespace zel::mqtt
