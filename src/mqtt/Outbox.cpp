/*
 * Decides which MQTT message goes out next, holding state and events behind one in-flight count.
 * setState and addEvent store, next hands out and counts up, acknowledged counts down. Nothing is
 * handed out before connected is called, and the sent flags it clears make next go through all the
 * state again.
 */
#include "mqtt/Outbox.h"

#include <algorithm>

namespace zel::mqtt {

Outbox::Outbox(std::size_t inFlightLimit, std::size_t eventLimit)
    : inFlightLimit_(inFlightLimit), eventLimit_(eventLimit) {}

void Outbox::setState(const std::string& topic, const std::string& payload) {
    auto found = std::find_if(states_.begin(), states_.end(), [&](const State& s) { return s.topic == topic; });
    if (found == states_.end()) {
        states_.push_back({topic, payload, false});
        return;
    }
    if (found->payload == payload) return;
    found->payload = payload;
    found->sent = false;
}

// The pointer leads into states_, so adding a new topic with setState can leave it dangling.
const std::string* Outbox::stateOf(const std::string& topic) const {
    auto found = std::find_if(states_.begin(), states_.end(), [&](const State& s) { return s.topic == topic; });
    return found == states_.end() ? nullptr : &found->payload;
}

bool Outbox::addEvent(const std::string& topic, const std::string& payload) {
    if (!connected_) return false;
    bool room = events_.size() < eventLimit_;
    if (!room) events_.pop_front();
    events_.push_back({topic, payload, false});
    return room;
}

void Outbox::connected() {
    connected_ = true;
    inFlight_ = 0;
    for (State& state : states_) state.sent = false;
    cursor_ = 0;
}

void Outbox::disconnected() {
    connected_ = false;
    inFlight_ = 0;
    events_.clear();
}

void Outbox::acknowledged() {
    // The count restarts at 0 when the connection changes, so a late acknowledgement must not wrap
    // it below zero.
    if (inFlight_ > 0) --inFlight_;
}

std::optional<OutgoingMessage> Outbox::next() {
    if (!connected_ || inFlight_ >= inFlightLimit_) return std::nullopt;
    // Events first: they are what someone waits for; state converges anyway.
    if (!events_.empty()) {
        OutgoingMessage event = std::move(events_.front());
        events_.pop_front();
        ++inFlight_;
        return event;
    }
    for (std::size_t checked = 0; checked < states_.size(); ++checked) {
        State& state = states_[(cursor_ + checked) % states_.size()];
        if (state.sent) continue;
        // Resuming after the topic just taken keeps a busy one from starving the rest: with three
        // unsent topics the first goes, and even if it changes again the other two go before it.
        cursor_ = (cursor_ + checked + 1) % states_.size();
        state.sent = true;
        ++inFlight_;
        return OutgoingMessage{state.topic, state.payload, true};
    }
    return std::nullopt;
}

}  // namespace zel::mqtt
