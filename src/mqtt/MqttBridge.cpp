#include "mqtt/MqttBridge.h"

#include <algorithm>
#include <utility>

#include "mqtt/Commands.h"
#include "mqtt/Discovery.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel::mqtt {
namespace {

using namespace std::chrono_literals;

constexpr int kKeepAliveSeconds = 60;
// The library sends its ping from the keep-alive call; called this often, the
// ping leaves at most 75 s after the last message, before the broker's 90 s.
constexpr auto kKeepAliveCheck = 15s;
// A broker that takes the connection but does not answer it is given up.
constexpr auto kConnectLimit = 20s;
// Waiting for the broker to take "offline" at a stop, within the stop limit.
constexpr auto kOfflineLimit = 2000ms;
constexpr auto kFlushLimit = 500ms;
constexpr std::size_t kInFlightLimit = 20;
constexpr std::size_t kEventLimit = 64;
// A malformed payload is quoted in the log up to this many bytes.
constexpr std::size_t kQuotedPayload = 80;
constexpr const char* kLineClientName = "mqtt";

std::string quoted(std::string_view payload) {
    std::string text = printableText(payload.substr(0, kQuotedPayload));
    return "\"" + text + (payload.size() > kQuotedPayload ? "...\"" : "\"");
}

}  // namespace

MqttBridge::MqttBridge(MqttBackend& backend, MqttSettings settings)
    : backend_(backend),
      settings_(std::move(settings)),
      base_(settings_.baseTopic()),
      keyTriggers_(settings_, ZEL_SOFTWARE_VERSION),
      outbox_(kInFlightLimit, kEventLimit) {
    outbox_.setState(topic(kAvailabilityTopic), "online");
    for (const DiscoveryMessage& message : discoveryMessages(settings_, ZEL_SOFTWARE_VERSION)) {
        outbox_.setState(message.topic, message.payload);
    }
    for (const Publication& start : statesAtStart()) outbox_.setState(topic(start.topic), start.payload);
    joinAt_ = connectAt_ = Clock::now();
    if (!wake_.valid() || !start()) {
        DebugLog::print(0, "MQTT bridge NOT started: no thread or wake-up signal for it\n");
    }
}

MqttBridge::~MqttBridge() { stop(kWaitForever); }

bool MqttBridge::stop(std::uint32_t limitMs) {
    // The flag first: the loop looks at it after every wake-up.
    stopping_ = true;
    if (wake_.valid()) wake_.raise();
    return WorkerThread::stop(limitMs);
}

// ---- the loop ----

void MqttBridge::run() {
    while (running() && !stopping_) {
        Clock::time_point now = Clock::now();
        runDeadlines(now);
        sendCommands();
        publishWaiting();
        if (stopping_) break;
        waitAndServe(now);
        if (connectionEnded_) endConnection();
    }
    publishOfflineAndDisconnect();
    link_.reset();
}

void MqttBridge::runDeadlines(Clock::time_point now) {
    if (!link_ && now >= joinAt_) joinLineServer();
    if (brokerState_ == BrokerState::Waiting && !connection_ && now >= connectAt_) startConnecting();
    if (brokerState_ == BrokerState::Connecting && now >= connectDeadline_) {
        endReason_ = -1;
        connectionEnded_ = true;
    }
    if (connection_ && now >= keepAliveAt_) {
        keepAliveAt_ = now + kKeepAliveCheck;
        noteResult(connection_->keepAlive());
    }
    if (relayOffAt_ && now >= *relayOffAt_) {
        relayOffAt_.reset();
        outbox_.setState(topic(controlTopic(Control::Relay)), relayPayload(0));
    }
    if (connectionEnded_) endConnection();
}

std::optional<std::chrono::milliseconds> MqttBridge::timeToNextDeadline(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point at) {
        if (!next || at < *next) next = at;
    };
    if (!link_) consider(joinAt_);
    if (brokerState_ == BrokerState::Waiting && !connection_) consider(connectAt_);
    if (brokerState_ == BrokerState::Connecting) consider(connectDeadline_);
    if (connection_) consider(keepAliveAt_);
    if (relayOffAt_) consider(*relayOffAt_);
    if (!next) return std::nullopt;
    return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*next - now));
}

void MqttBridge::waitAndServe(Clock::time_point now) {
    std::vector<Watch> watches(3);
    watches[0].fd = wake_.fd();
    if (link_) watches[1] = {link_->fd(), link_->wantsWrite()};
    if (connection_) watches[2] = {connection_->socket(), connection_->wantsWrite()};
    waitForEvents(watches, timeToNextDeadline(now));
    if (watches[0].readable) wake_.take();
    if (link_ && watches[1].readable) readLines();
    if (link_ && watches[1].writable && !link_->flush()) lineLost();
    if (connection_ && watches[2].readable) {
        noteResult(connection_->readable());
        if (!connectionEnded_) acknowledgeAtOnce(connection_->socket());
    }
    if (connection_ && !connectionEnded_ && watches[2].writable) noteResult(connection_->writable());
}

// The library reports the end of a connection through onDisconnected; a
// failure that closed the socket without it ends the connection all the same.
void MqttBridge::noteResult(int code) {
    if (code == 0 || connectionEnded_ || connection_->socket() >= 0) return;
    endReason_ = code;
    connectionEnded_ = true;
}

// ---- the line server ----

void MqttBridge::joinLineServer() {
    std::optional<LineLink::Pair> pair = LineLink::make();
    if (pair && backend_.adoptLineClient(std::move(pair->serverEnd), kLineClientName)) {
        link_.emplace(std::move(pair->link));
        awaitedEcho_.reset();
        joinPause_.reset();
        if (joinTroubleSaid_) DebugLog::print(0, "MQTT bridge: joined the line server\n");
        joinTroubleSaid_ = false;
        outbox_.setState(topic(kModuleTopic), backend_.modulePresent() ? "present" : "away");
        return;
    }
    if (!joinTroubleSaid_) {
        DebugLog::print(0, "MQTT bridge: the line server did not take it as a client (%s); trying again in "
                           "growing pauses up to 60 s\n",
                        pair ? "no server yet, or its client limit reached" : "no socket pair");
        joinTroubleSaid_ = true;
    }
    joinAt_ = Clock::now() + joinPause_.next();
}

void MqttBridge::lineLost() {
    link_.reset();
    awaitedEcho_.reset();
    DebugLog::print(0, "MQTT bridge: the line server ended its connection; joining again\n");
    joinTroubleSaid_ = true;
    joinAt_ = Clock::now() + joinPause_.next();
}

void MqttBridge::readLines() {
    std::vector<std::string> lines;
    bool open = link_->readLines(lines);
    for (const std::string& line : lines) handleLine(line);
    if (!open) lineLost();
}

void MqttBridge::handleLine(const std::string& line) {
    if (awaitedEcho_ && (line.starts_with(*awaitedEcho_) || line == "err flasher")) awaitedEcho_.reset();
    apply(translator_.translate(line));
}

void MqttBridge::apply(const Translation& translation) {
    if (translation.keyCodes) {
        auto trigger = keyTriggers_.firstSeen(*translation.keyCodes);
        if (trigger) outbox_.setState(trigger->topic, trigger->payload);
    }
    for (const Publication& publication : translation.publications) {
        if (!publication.event) {
            outbox_.setState(topic(publication.topic), publication.payload);
        } else if (outbox_.isConnected() && !outbox_.addEvent(topic(publication.topic), publication.payload) &&
                   !eventDropSaid_) {
            DebugLog::print(0, "MQTT bridge: the broker takes messages too slowly; the oldest key and infrared "
                               "events are dropped\n");
            eventDropSaid_ = true;
        }
    }
    if (translation.relayTime) {
        std::uint16_t time = *translation.relayTime;
        bool pulse = time != 0 && time != 0xFFFF;
        relayOffAt_ = pulse ? std::optional(Clock::now() + std::chrono::milliseconds(time)) : std::nullopt;
    }
}

// One command at a time: the next goes when the server has echoed this one,
// so the newest command per topic waits in its slot meanwhile.
void MqttBridge::sendCommands() {
    while (link_ && !awaitedEcho_ && !link_->wantsWrite()) {
        std::optional<Command> command = commands_.take();
        if (!command) return;
        std::string line = commandLine(*command, translator_.ledMask());
        if (!link_->send(line)) {
            lineLost();
            return;
        }
        awaitedEcho_ = echoPrefix(*command);
    }
}

// ---- the broker ----

void MqttBridge::startConnecting() {
    MqttConnectionListener& listener = *this;
    connection_ = std::make_unique<MqttConnection>(settings_, "zelcor-" + settings_.id, listener,
                                                   MqttConnection::Will{topic(kAvailabilityTopic), "offline"});
    connectionEnded_ = false;
    refusal_.reset();
    endReason_ = 0;
    if (!connection_->setupError().empty()) {
        sayBrokerTrouble(connection_->setupError(), true);
        connection_.reset();
        connectAt_ = Clock::now() + brokerPause_.next();
        return;
    }
    int code = connection_->connect(kKeepAliveSeconds);
    if (code != 0) {
        sayBrokerTrouble("cannot connect to " + settings_.brokerText() + " (" + MqttConnection::errorText(code) + ")",
                         false);
        connection_.reset();
        connectAt_ = Clock::now() + brokerPause_.next();
        return;
    }
    brokerState_ = BrokerState::Connecting;
    connectDeadline_ = Clock::now() + kConnectLimit;
    keepAliveAt_ = Clock::now() + kKeepAliveCheck;
}

void MqttBridge::endConnection() {
    bool wasConnected = brokerState_ == BrokerState::Connected;
    connectionEnded_ = false;
    connection_.reset();
    outbox_.disconnected();
    offlineMessageId_.reset();
    brokerState_ = BrokerState::Waiting;
    connectAt_ = Clock::now() + brokerPause_.next();
    if (stopping_) return;
    std::string reason = endReason_ < 0 ? "no answer within 20 s" : MqttConnection::errorText(endReason_);
    if (wasConnected) {
        DebugLog::print(0, "MQTT bridge: lost the connection to %s (%s); trying again in growing pauses up to 60 s\n",
                        settings_.brokerText().c_str(), reason.c_str());
        lossSaid_ = true;
    } else if (refusal_) {
        std::string hint = (*refusal_ == 4 || *refusal_ == 5) ? " - check mqtt-user and mqtt-password" : "";
        sayBrokerTrouble(settings_.brokerText() + " refused the connection: " +
                         MqttConnection::refusalText(*refusal_) + hint, true);
    } else {
        sayBrokerTrouble("cannot connect to " + settings_.brokerText() + " (" + reason + ")", false);
    }
}

// Each problem is said once: the same problem at the next attempt is not, and
// after a loss, which says that attempts follow, only a refusal is (a broker
// that came back with other credentials would otherwise keep its reason to itself).
void MqttBridge::sayBrokerTrouble(const std::string& what, bool evenAfterLoss) {
    if (what == brokerTroubleSaid_ || (lossSaid_ && !evenAfterLoss)) return;
    DebugLog::print(0, "MQTT bridge: %s; trying again in growing pauses up to 60 s\n", what.c_str());
    brokerTroubleSaid_ = what;
}

void MqttBridge::onConnected(int connackCode) {
    if (connackCode != 0) {
        refusal_ = connackCode;
        connectionEnded_ = true;
        return;
    }
    brokerState_ = BrokerState::Connected;
    brokerPause_.reset();
    if (!everConnected_) {
        DebugLog::print(0, "MQTT bridge: connected to %s as %s\n", settings_.brokerText().c_str(), base_.c_str());
    } else if (lossSaid_ || !brokerTroubleSaid_.empty()) {
        DebugLog::print(0, "MQTT bridge: the connection to %s is back\n", settings_.brokerText().c_str());
    }
    everConnected_ = true;
    lossSaid_ = false;
    brokerTroubleSaid_.clear();
    eventDropSaid_ = false;
    outbox_.connected();
    std::vector<std::string> commandTopics;
    commandTopics.reserve(kControlTopics.size());
    for (std::string_view control : kControlTopics) commandTopics.push_back(topic(control) + std::string(kCommandSuffix));
    connection_->subscribe(commandTopics);
}

void MqttBridge::onDisconnected(int reason) {
    if (!connectionEnded_) endReason_ = reason;
    connectionEnded_ = true;
}

void MqttBridge::onPublished(int messageId) {
    outbox_.acknowledged();
    if (offlineMessageId_ == messageId) offlineMessageId_.reset();
}

void MqttBridge::onMessage(std::string_view messageTopic, std::string_view payload, bool retained) {
    if (!messageTopic.starts_with(base_ + "/")) return;
    std::optional<Control> control = controlOfCommandTopic(messageTopic.substr(base_.size() + 1));
    if (!control) return;
    std::size_t index = controlIndex(*control);
    std::string shownTopic = printableText(messageTopic);
    if (retained) {
        // A retained command would act again at every reconnect, over whatever
        // other clients have shown since.
        if (!std::exchange(retainedSaid_[index], true)) {
            DebugLog::print(0, "MQTT bridge: retained command on %s ignored (commands act when sent, not when "
                               "the broker replays them)\n",
                            shownTopic.c_str());
        }
        return;
    }
    ParsedCommand parsed = parseCommand(*control, payload);
    if (!parsed.command) {
        if (!std::exchange(malformedSaid_[index], true)) {
            DebugLog::print(0, "MQTT bridge: malformed payload on %s ignored: %s (it takes %s)\n", shownTopic.c_str(),
                            quoted(payload).c_str(), parsed.expected.c_str());
        }
        return;
    }
    commands_.put(std::move(*parsed.command));
}

void MqttBridge::publishWaiting() {
    if (brokerState_ != BrokerState::Connected || connectionEnded_) return;
    while (std::optional<OutgoingMessage> message = outbox_.next()) {
        if (connection_->publish(message->topic, message->payload, message->retain) != 0) {
            // Not sent, so never acknowledged; the state goes out again with the next connection.
            outbox_.acknowledged();
            return;
        }
    }
}

// A clean stop says "offline" itself (the broker sends the last will only
// when a connection dies) and waits a moment for the broker to take it.
void MqttBridge::publishOfflineAndDisconnect() {
    if (connection_ && brokerState_ == BrokerState::Connected && !connectionEnded_) {
        int messageId = 0;
        if (connection_->publish(topic(kAvailabilityTopic), "offline", true, &messageId) == 0) {
            offlineMessageId_ = messageId;
            connection_->serveUntil(Clock::now() + kOfflineLimit, [&] { return !offlineMessageId_; });
        }
        connection_->disconnect();
        connection_->serveUntil(Clock::now() + kFlushLimit, [&] { return !connection_->wantsWrite(); });
    }
    connection_.reset();
}

}  // namespace zel::mqtt
