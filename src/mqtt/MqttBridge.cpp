#include "mqtt/MqttBridge.h"

#include <future>
#include <utility>

#include "mqtt/BridgeCore.h"
#include "mqtt/Commands.h"
#include "mqtt/Discovery.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel::mqtt {
namespace {

using namespace std::chrono_literals;

// A stop's whole wait: "offline" (2 s) and the goodbye (0.5 s), within the 5000 ms stop limit.
constexpr auto kStopLimit = 3000ms;
constexpr std::size_t kInFlightLimit = 20;
constexpr std::size_t kEventLimit = 64;
// A malformed payload is quoted in the log up to this many bytes.
constexpr std::size_t kQuotedPayload = 80;

std::string quoted(std::string_view payload) {
    std::string text = printableText(payload.substr(0, kQuotedPayload));
    return "\"" + text + (payload.size() > kQuotedPayload ? "...\"" : "\"");
}

}  // namespace

// ---- the owner's handle ----

MqttBridge::MqttBridge(MqttBackend& backend, MqttSettings settings)
    : core_(std::make_shared<BridgeCore>(backend, std::move(settings))) {
    core_->start();
}

MqttBridge::~MqttBridge() { stop(); }

void MqttBridge::stop() {
    if (!core_) return;
    std::future<void> stopped = core_->stop();
    if (!core_->onLoop()) stopped.wait_for(kStopLimit);
    core_.reset();
}

// ---- the core: what the lines and the commands mean ----

BridgeCore::BridgeCore(MqttBackend& backend, MqttSettings settings)
    : backend_(backend),
      settings_(std::move(settings)),
      base_(settings_.baseTopic()),
      hub_(backend.lineHub()),
      strand_(boost::asio::make_strand(hub_.loop())),
      keyTriggers_(settings_, ZEL_SOFTWARE_VERSION),
      outbox_(kInFlightLimit, kEventLimit),
      broker_(
          settings_, outbox_,
          [this](std::string_view topic, std::string_view payload, bool retained) {
              handleCommand(topic, payload, retained);
          },
          // From a connect attempt's thread, which cannot call once the session has gone.
          [this] { post([](BridgeCore& self) { self.afterEvent(); }); }),
      socket_(strand_),
      timer_(strand_) {
    outbox_.setState(topic(kAvailabilityTopic), "online");
    for (const DiscoveryMessage& message : discoveryMessages(settings_, ZEL_SOFTWARE_VERSION)) {
        outbox_.setState(message.topic, message.payload);
    }
    for (const Publication& start : statesAtStart()) outbox_.setState(topic(start.topic), start.payload);
    joinAt_ = Clock::now();
}

BridgeCore::~BridgeCore() {
    if (membership_) membership_->leave();
}

void BridgeCore::handleLine(const std::string& line) { apply(translator_.translate(line)); }

void BridgeCore::apply(const Translation& translation) {
    if (translation.keyCodes) {
        auto trigger = keyTriggers_.firstSeen(*translation.keyCodes);
        if (trigger) outbox_.setState(trigger->topic, trigger->payload);
    }
    for (const Publication& publication : translation.publications) {
        if (!publication.event) {
            outbox_.setState(topic(publication.topic), publication.payload);
        } else if (!outbox_.isConnected()) {
            eventDropSaid_ = false;  // said once per connection
        } else if (!outbox_.addEvent(topic(publication.topic), publication.payload) && !eventDropSaid_) {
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

// One command at a time: the next goes when the line service has carried
// this one out, so the newest command per topic waits in its slot meanwhile.
void BridgeCore::sendCommands() {
    if (!membership_ || commandInFlight_) return;
    std::optional<Command> command = commands_.take();
    if (!command) return;
    commandInFlight_ = true;
    membership_->submit(commandLine(*command, translator_.ledMask()),
                        [weak = weak_from_this(), number = membershipNumber_] {
                            if (std::shared_ptr<BridgeCore> self = weak.lock()) {
                                self->post([number](BridgeCore& core) {
                                    core.commandDone(number);
                                    core.afterEvent();
                                });
                            }
                        });
}

void BridgeCore::handleCommand(std::string_view messageTopic, std::string_view payload, bool retained) {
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
