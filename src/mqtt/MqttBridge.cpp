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
      outbox_(kInFlightLimit, kEventLimit),
      broker_(
          settings_, outbox_,
          [this](std::string_view topic, std::string_view payload, bool retained) {
              handleCommand(topic, payload, retained);
          },
          [this] { wake_.raise(); }) {
    outbox_.setState(topic(kAvailabilityTopic), "online");
    for (const DiscoveryMessage& message : discoveryMessages(settings_, ZEL_SOFTWARE_VERSION)) {
        outbox_.setState(message.topic, message.payload);
    }
    joinAt_ = Clock::now();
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
        if (stopping_) break;
        waitAndServe(now);
    }
    broker_.stopHere(kOfflineLimit, kFlushLimit);
    link_.reset();
}

void MqttBridge::runDeadlines(Clock::time_point now) {
    if (!link_ && now >= joinAt_) joinLineServer();
    broker_.service(now);
    if (relayOffAt_ && now >= *relayOffAt_) {
        relayOffAt_.reset();
        outbox_.setState(topic(controlTopic(Control::Relay)), relayPayload(0));
        broker_.service(now);
    }
}

std::optional<std::chrono::milliseconds> MqttBridge::timeToNextDeadline(Clock::time_point now) const {
    std::optional<Clock::time_point> next = broker_.nextDeadline();
    auto consider = [&](Clock::time_point at) {
        if (!next || at < *next) next = at;
    };
    if (!link_) consider(joinAt_);
    if (relayOffAt_) consider(*relayOffAt_);
    if (!next) return std::nullopt;
    return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*next - now));
}

void MqttBridge::waitAndServe(Clock::time_point now) {
    std::vector<Watch> watches(3);
    watches[0].fd = wake_.fd();
    if (link_) watches[1] = {link_->fd(), link_->wantsWrite()};
    if (broker_.socket() >= 0) watches[2] = {broker_.socket(), broker_.wantsWrite()};
    waitForEvents(watches, timeToNextDeadline(now));
    if (watches[0].readable) wake_.take();
    if (link_ && watches[1].readable) readLines();
    if (link_ && watches[1].writable && !link_->flush()) lineLost();
    if (watches[2].readable) broker_.readable();
    if (watches[2].writable) broker_.writable();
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
    for (const Publication& publication : translation.publications) {
        if (!publication.event) {
            outbox_.setState(topic(publication.topic), publication.payload);
        } else if (!outbox_.isConnected()) {
            eventDropSaid_ = false;  // said once per connection
        } else if (!outbox_.addEvent(topic(publication.topic), publication.payload) &&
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

void MqttBridge::handleCommand(std::string_view messageTopic, std::string_view payload, bool retained) {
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

}  // namespace zel::mqtt
