#include "mqtt/BrokerSession.h"

#include <utility>

#include "mqtt/LoopIo.h"
#include "mqtt/Topics.h"
#include "runtime/DebugLog.h"

namespace zel::mqtt {
namespace {

using namespace std::chrono_literals;

constexpr int kKeepAliveSeconds = 60;
// The library sends its ping from the keep-alive call; called this often, the
// ping leaves at most 75 s after the last message, before the broker's 90 s.
constexpr auto kKeepAliveCheck = 15s;
// A broker that does not answer a connect (lookup, TCP, CONNACK, SUBACK) within this is given up.
constexpr auto kConnectLimit = 20s;
constexpr const char* kPauses = "growing pauses up to 60 s";
// Connections in a row that broke soon after they were made, before the bridge suspects a twin.
constexpr int kShortLivedSuspect = 3;

}  // namespace

BrokerSession::BrokerSession(const MqttSettings& settings, Outbox& outbox, CommandHandler onCommand,
                             std::function<void()> wake)
    : settings_(settings),
      base_(settings.baseTopic()),
      outbox_(outbox),
      onCommand_(std::move(onCommand)),
      wake_(std::move(wake)),
      connectAt_(Clock::now()) {}

BrokerSession::~BrokerSession() {
    if (attempt_) attempt_->giveUp();
}

// ---- the owner's loop ----

void BrokerSession::service(Clock::time_point now) {
    if (attempt_) takeAttempt();
    if (state_ == State::Waiting && !attempt_ && !connection_ && now >= connectAt_) startConnecting(now);
    if (state_ != State::Waiting && state_ != State::Connected && now >= connectDeadline_ && !ended_) {
        endReason_ = -1;
        ended_ = true;
    }
    if (connection_ && !ended_ && now >= keepAliveAt_) {
        keepAliveAt_ = now + kKeepAliveCheck;
        noteResult(connection_->keepAlive());
    }
    if (ended_) endConnection(now);
    publishWaiting();
}

std::optional<BrokerSession::Clock::time_point> BrokerSession::nextDeadline() const {
    if (state_ == State::Waiting) {
        if (attempt_ || connection_) return std::nullopt;  // the attempt wakes the loop
        return connectAt_;
    }
    if (state_ == State::Connected) return keepAliveAt_;
    return std::min(connectDeadline_, connection_ ? keepAliveAt_ : connectDeadline_);
}

void BrokerSession::readable() {
    if (!connection_ || ended_) return;
    noteResult(connection_->readable());
    if (!ended_) acknowledgeAtOnce(connection_->socket());
    if (ended_) endConnection(Clock::now());
    publishWaiting();
}

void BrokerSession::writable() {
    if (!connection_ || ended_) return;
    noteResult(connection_->writable());
    if (ended_) endConnection(Clock::now());
}

// The library reports the end of a connection through onDisconnected; a
// failure that closed the socket without it ends the connection all the same.
void BrokerSession::noteResult(int code) {
    if (code == 0 || ended_ || connection_->socket() >= 0) return;
    endReason_ = code;
    ended_ = true;
}

void BrokerSession::dropConnection(const std::string& why) {
    if (!connection_ || ended_) return;
    ownReason_ = why;
    ended_ = true;
    endConnection(Clock::now());
}

void BrokerSession::close() {
    if (attempt_) {
        attempt_->giveUp();
        attempt_.reset();
    }
    connection_.reset();
    state_ = State::Waiting;
}

// ---- connecting ----

void BrokerSession::startConnecting(Clock::time_point now) {
    MqttConnectionListener& listener = *this;
    auto connection = std::make_unique<MqttConnection>(
        settings_, "zelcor-" + settings_.id, listener,
        MqttConnection::Will{base_ + "/" + std::string(kAvailabilityTopic), "offline"}, protocol_);
    ended_ = false;
    refusal_.reset();
    endReason_ = 0;
    if (!connection->setupError().empty()) {
        sayTrouble(connection->setupError(), true);
        connectAt_ = now + pause_.next(now);
        return;
    }
    attempt_ = ConnectAttempt::start(std::move(connection), kKeepAliveSeconds, wake_);
    if (!attempt_) {
        sayTrouble("no thread for a connect attempt", true);
        connectAt_ = now + pause_.next(now);
        return;
    }
    state_ = State::Connecting;
    connectDeadline_ = now + kConnectLimit;
}

// An attempt that has finished hands its connection over: from here on the
// loop waits on its socket for the broker's answer.
void BrokerSession::takeAttempt() {
    std::optional<ConnectAttempt::Result> result = attempt_->take();
    if (!result) return;  // still looking up or connecting
    attempt_.reset();
    connection_ = std::move(result->connection);
    ++connectionNumber_;
    keepAliveAt_ = Clock::now() + kKeepAliveCheck;
    if (result->code != 0) {
        endReason_ = result->code;
        ended_ = true;
    }
}

void BrokerSession::endConnection(Clock::time_point now) {
    bool wasConnected = state_ == State::Connected;
    bool takenOver = MqttConnection::isTakeover(endReason_);
    bool lasted = wasConnected && !takenOver && now - connectedAt_ >= ReconnectPause::kLasting;
    ended_ = false;
    if (attempt_) {
        attempt_->giveUp();
        attempt_.reset();
    }
    connection_.reset();
    outbox_.disconnected();
    offlineMessageId_.reset();
    state_ = State::Waiting;
    if (lasted) pause_.lastingConnectionLost(now);
    if (refusal_ && MqttConnection::isProtocolRefusal(*refusal_) && protocol_ == MqttConnection::Protocol::V5) {
        // A broker of MQTT 3.1.1 only: it cannot be told the largest packet.
        DebugLog::print(0, "MQTT bridge: %s speaks MQTT 3.1.1 only; connecting with it (a broker's "
                           "message_size_limit then bounds what a message may carry)\n",
                        settings_.brokerText().c_str());
        protocol_ = MqttConnection::Protocol::V311;
        connectAt_ = now;
        return;
    }
    if (refusal_) pause_.refused();
    connectAt_ = now + pause_.next(now);
    sayEnd(wasConnected, lasted, takenOver);
}

void BrokerSession::sayEnd(bool wasConnected, bool lasted, bool takenOver) {
    std::string broker = settings_.brokerText();
    std::string id = settings_.id;
    std::string reason = !ownReason_.empty() ? ownReason_
                         : endReason_ < 0    ? "no answer within 20 s"
                                             : MqttConnection::errorText(endReason_);
    ownReason_.clear();
    shortLivedInARow_ = lasted ? 0 : shortLivedInARow_ + (wasConnected ? 1 : 0);
    if (lasted) takeoverSaid_ = false;
    // An MQTT 5 broker may say so; others (mosquitto among them) just close
    // the older connection, and the pattern is what tells.
    if (!takeoverSaid_ && (takenOver || shortLivedInARow_ == kShortLivedSuspect)) {
        DebugLog::print(0, takenOver ? "MQTT bridge: another client connected to %s with this bridge's client id "
                                       "zelcor-%s and took its connection over (another zelhost with --mqtt-id %s, "
                                       "or two machines of the same name?); trying again in %s\n"
                                     : "MQTT bridge: the connection to %s keeps breaking soon after it is made: "
                                       "another client may use this bridge's client id zelcor-%s (another zelhost "
                                       "with --mqtt-id %s, or two machines of the same name?); trying again in %s\n",
                        broker.c_str(), id.c_str(), id.c_str(), kPauses);
        takeoverSaid_ = true;
        return;
    }
    if (takenOver) return;
    if (wasConnected && (lasted || !lossSaid_)) {
        DebugLog::print(0, "MQTT bridge: lost the connection to %s (%s); trying again %s\n", broker.c_str(),
                        reason.c_str(), lasted ? "at once, then in growing pauses up to 60 s" : "in growing pauses up to 60 s");
        lossSaid_ = true;
        backSaid_ = false;
    } else if (refusal_) {
        std::string hint = MqttConnection::isCredentialRefusal(*refusal_) ? " - check mqtt-user and mqtt-password" : "";
        sayTrouble(broker + " refused the connection: " + MqttConnection::refusalText(*refusal_) + hint, true);
    } else if (!wasConnected) {
        sayTrouble("cannot connect to " + broker + " (" + reason + ")", false);
    }
}

// Each problem is said once: the same problem at the next attempt is not, and
// after a loss, which says that attempts follow, only a refusal is (a broker
// that came back with other credentials would otherwise keep its reason to itself).
void BrokerSession::sayTrouble(const std::string& what, bool evenAfterLoss) {
    if (what == troubleSaid_ || (lossSaid_ && !evenAfterLoss)) return;
    DebugLog::print(0, "MQTT bridge: %s; trying again in %s\n", what.c_str(), kPauses);
    troubleSaid_ = what;
}

void BrokerSession::onConnected(int connackCode) {
    if (connackCode != 0) {
        refusal_ = connackCode;
        ended_ = true;
        return;
    }
    // Commands sent before the subscriptions are in place would be lost, so
    // "online" waits for the broker to confirm them.
    state_ = State::Subscribing;
    std::vector<std::string> commandTopics;
    commandTopics.reserve(kControlTopics.size());
    for (std::string_view control : kControlTopics) {
        commandTopics.push_back(base_ + "/" + std::string(control) + std::string(kCommandSuffix));
    }
    noteResult(connection_->subscribe(commandTopics));
}

void BrokerSession::onSubscribed() {
    if (state_ != State::Subscribing) return;
    state_ = State::Connected;
    connectedAt_ = Clock::now();
    keepAliveAt_ = connectedAt_ + kKeepAliveCheck;
    std::string broker = settings_.brokerText();
    if (!everConnected_) {
        DebugLog::print(0, "MQTT bridge: connected to %s as %s\n", broker.c_str(), base_.c_str());
    } else if ((lossSaid_ && !backSaid_) || !troubleSaid_.empty()) {
        DebugLog::print(0, "MQTT bridge: the connection to %s is back\n", broker.c_str());
        backSaid_ = true;
    }
    everConnected_ = true;
    troubleSaid_.clear();
    outbox_.connected();
}

void BrokerSession::onDisconnected(int reason) {
    if (!ended_) endReason_ = reason;
    ended_ = true;
}

void BrokerSession::onPublished(int messageId) {
    outbox_.acknowledged();
    if (offlineMessageId_ == messageId) offlineMessageId_.reset();
}

void BrokerSession::onMessage(std::string_view topic, std::string_view payload, bool retained) {
    onCommand_(topic, payload, retained);
}

void BrokerSession::publishWaiting() {
    if (!connected()) return;
    while (std::optional<OutgoingMessage> message = outbox_.next()) {
        if (connection_->publish(message->topic, message->payload, message->retain) != 0) {
            // Not sent, so never acknowledged; the state goes out again with the next connection.
            outbox_.acknowledged();
            return;
        }
    }
}

// ---- a clean stop ----

bool BrokerSession::sayOffline() {
    if (attempt_) {
        attempt_->giveUp();
        attempt_.reset();
    }
    if (!connected()) return false;
    int messageId = 0;
    if (connection_->publish(base_ + "/" + std::string(kAvailabilityTopic), "offline", true, &messageId) != 0) {
        return false;
    }
    offlineMessageId_ = messageId;
    return true;
}

bool BrokerSession::disconnect() {
    if (!connection_ || ended_ || connection_->socket() < 0) return false;
    connection_->disconnect();
    return connection_->wantsWrite();
}

}  // namespace zel::mqtt
