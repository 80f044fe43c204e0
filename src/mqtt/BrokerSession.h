#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mqtt/GrowingPause.h"
#include "mqtt/MqttConnection.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/Outbox.h"

namespace zel::mqtt {

// The bridge's side of the broker, from one connection to the next: connect
// attempts (each on a thread of its own, see ConnectAttempt), the pauses
// between them, the subscriptions, publishing what the outbox holds, the
// keep-alive and the log lines about all of it. It waits on nothing itself:
// its owner's loop waits on socket() and the nearest deadline and calls in.
// Not thread-safe: every call comes from the owner's loop, except `wake`,
// which an attempt calls from its own thread.
class BrokerSession final : private MqttConnectionListener {
public:
    using Clock = std::chrono::steady_clock;
    // A message on a command topic: topic, payload, whether the broker retained it.
    using CommandHandler = std::function<void(std::string_view, std::string_view, bool)>;

    // `outbox` holds what goes out (it outlives the session); `onCommand`
    // takes what comes in; `wake` asks the loop to call service() soon.
    BrokerSession(const MqttSettings& settings, Outbox& outbox, CommandHandler onCommand, std::function<void()> wake);
    ~BrokerSession() override;
    BrokerSession(const BrokerSession&) = delete;
    BrokerSession& operator=(const BrokerSession&) = delete;

    // Starts, takes or gives up connect attempts and keeps the connection
    // alive, as their times have come; publishes what waits.
    void service(Clock::time_point now);
    // When service() wants to be called next; nothing: only on a socket event or wake.
    std::optional<Clock::time_point> nextDeadline() const;

    // The socket to wait on (-1: none) and whether to wait until it takes output.
    int socket() const { return connection_ ? connection_->socket() : -1; }
    bool wantsWrite() const { return connection_ && connection_->wantsWrite(); }
    void readable();
    void writable();

    bool connected() const { return state_ == State::Connected && !ended_; }
    // Counts the connections handed over by attempts: a new one may reuse the last one's descriptor number.
    std::uint64_t connectionNumber() const { return connectionNumber_; }
    // Ends the connection for a reason of the owner's (logged like a loss).
    void dropConnection(const std::string& why);
    // Gives up any attempt and ends the connection without a word to the broker.
    void close();

    // A clean stop, in steps the loop takes without waiting: say "offline"
    // (the broker sends the last will only when a connection dies); true when
    // there is an acknowledgement to wait for (offlineTaken()).
    bool sayOffline();
    bool offlineTaken() const { return !offlineMessageId_; }
    // Then disconnect; true while the goodbye is still being written.
    bool disconnect();
private:
    enum class State { Waiting, Connecting, Subscribing, Connected };

    void startConnecting(Clock::time_point now);
    void takeAttempt();
    void endConnection(Clock::time_point now);
    void sayEnd(bool wasConnected, bool lasted, bool takenOver);
    void sayTrouble(const std::string& what, bool evenAfterLoss);
    void noteResult(int code);
    void publishWaiting();
    void onConnected(int connackCode) override;
    void onSubscribed() override;
    void onDisconnected(int reason) override;
    void onMessage(std::string_view topic, std::string_view payload, bool retained) override;
    void onPublished(int messageId) override;

    const MqttSettings& settings_;
    const std::string base_;
    Outbox& outbox_;
    CommandHandler onCommand_;
    std::function<void()> wake_;

    MqttConnection::Protocol protocol_ = MqttConnection::Protocol::V5;
    std::shared_ptr<ConnectAttempt> attempt_;
    std::unique_ptr<MqttConnection> connection_;
    std::uint64_t connectionNumber_ = 0;
    std::string ownReason_;  // dropConnection's
    State state_ = State::Waiting;
    bool ended_ = false;
    int endReason_ = 0;
    std::optional<int> refusal_;
    Clock::time_point connectAt_;
    Clock::time_point connectDeadline_;
    Clock::time_point keepAliveAt_;
    Clock::time_point connectedAt_;
    ReconnectPause pause_;
    bool everConnected_ = false;
    std::string troubleSaid_;  // the last problem logged; empty once connected
    bool lossSaid_ = false;    // a lost connection was logged and has not lasted again since
    bool backSaid_ = false;    // its return was logged
    bool takeoverSaid_ = false;
    int shortLivedInARow_ = 0;  // connections that broke soon after they were made
    std::optional<int> offlineMessageId_;
};

}  // namespace zel::mqtt
