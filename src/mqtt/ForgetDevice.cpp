// zelhost --mqtt-forget: the device leaves Home Assistant and the broker.
#include <algorithm>
#include <set>

#include "mqtt/Discovery.h"
#include "mqtt/KeyTriggers.h"
#include "mqtt/MqttBridge.h"
#include "mqtt/MqttConnection.h"
#include "mqtt/Topics.h"
#include "runtime/DebugLog.h"

namespace zel::mqtt {
namespace {

constexpr int kKeepAliveSeconds = 60;
// A broker that refuses the subscription never sends the marker back.
constexpr auto kTriggerListLimit = std::chrono::seconds(3);

// Only records what the broker says; forgetMqttDevice drives the exchange and tests these fields
// in the conditions it gives to serveUntil.
class Forgetter final : public MqttConnectionListener {
public:
    void onConnected(int code) override {
        accepted = code == 0;
        refusal = code;
        // Set for a refusal too, so that the wait ends at once and `accepted` then tells the two
        // apart.
        answered = true;
    }
    void onDisconnected(int reason) override { endReason = reason; }
    // Collects the key triggers the broker keeps (they were announced as keys
    // were first pressed, so only the broker knows them) until the marker,
    // published after the subscription, comes back: the broker sends the
    // retained messages of a subscription before anything published later.
    void onMessage(std::string_view topic, std::string_view payload, bool retained) override {
        // Tested first because the marker's topic matches the trigger subscription as well.
        if (topic == marker) {
            markerBack = true;
        } else if (retained && !payload.empty() && triggers.size() < KeyTriggers::kMostKeyTriggers * 4) {
            // An empty payload marks a topic being cleared, which needs no clearing again. The
            // limit on the size keeps the list bounded whatever the broker holds.
            triggers.emplace_back(topic);
        }
    }
    // An id that is not in the set, such as one for the marker, changes nothing.
    void onPublished(int messageId) override { waiting.erase(messageId); }

    bool answered = false;
    bool accepted = false;
    int refusal = 0;
    int endReason = 0;
    std::set<int> waiting;  // message ids not yet acknowledged
    std::string marker;
    bool markerBack = false;
    std::vector<std::string> triggers;
};

// Every retained topic the bridge publishes: discovery and state.
std::vector<std::string> retainedTopics(const MqttSettings& settings) {
    std::vector<std::string> topics;
    // The version appears only in the payloads, which are not used here, so topics announced by
    // another version with the same table are found too.
    for (const DiscoveryMessage& message : discoveryMessages(settings, ZEL_SOFTWARE_VERSION)) {
        topics.push_back(message.topic);
    }
    const std::string base = settings.baseTopic() + "/";
    topics.push_back(base + std::string(kAvailabilityTopic));
    topics.push_back(base + std::string(kModuleTopic));
    for (std::size_t i = 0; i < kStateControlCount; ++i) topics.push_back(base + std::string(kControlTopics[i]));
    return topics;
}

// Returns false so that a caller can log and leave in one statement.
bool failed(const std::string& why) {
    DebugLog::print(0, "MQTT: the device could not be forgotten: %s\n", why.c_str());
    return false;
}

}  // namespace

// Connects, lists the key triggers, empties every retained topic and says goodbye, all against one
// deadline. True means that the broker acknowledged each emptied topic.
bool forgetMqttDevice(const MqttSettings& settings, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    Forgetter listener;
    // A broker closes the older of two connections with the same client id; the ending keeps this
    // one apart from a client named after the device alone.
    MqttConnection connection(settings, "zelcor-" + settings.id + "-forget", listener, std::nullopt);
    if (!connection.setupError().empty()) return failed(connection.setupError());
    if (int code = connection.connect(kKeepAliveSeconds); code != 0) {
        return failed("cannot connect to " + settings.brokerText() + " (" + MqttConnection::errorText(code) + ")");
    }
    // A zero from connect() is not yet the broker's consent; that arrives through onConnected
    // while serveUntil runs.
    if (!connection.serveUntil(deadline, [&] { return listener.answered; })) {
        return failed(settings.brokerText() + " did not answer (" + MqttConnection::errorText(listener.endReason) + ")");
    }
    if (!listener.accepted) {
        return failed(settings.brokerText() + " refused the connection: " + MqttConnection::refusalText(listener.refusal));
    }
    std::string triggerTopics = settings.discoveryPrefix + "/device_automation/" + settings.id + "/";
    // Has to be set before subscribing, and has to fit the "+" pattern, or the marker would not
    // come back.
    listener.marker = triggerTopics + "forget_marker/config";
    connection.subscribe({triggerTopics + "+/config"});
    // Sent after the subscription, since its return marks the end of the list, and not retained,
    // so that it leaves nothing on the broker.
    connection.publish(listener.marker, {}, false);
    // Whichever comes first: with 2 seconds left the wait is 2, with 10 left it is 3, which leaves
    // time for the publishing.
    auto listed = std::min(deadline, std::chrono::steady_clock::now() + kTriggerListLimit);
    // Running out of time is no failure: the triggers that did arrive are emptied with the rest.
    if (!connection.serveUntil(listed, [&] { return listener.markerBack; })) {
        DebugLog::print(0, "MQTT: %s did not list the key triggers in time; any there stay (Home Assistant keeps "
                           "the device for them)\n",
                        settings.brokerText().c_str());
    }
    std::vector<std::string> topics = retainedTopics(settings);
    topics.insert(topics.end(), listener.triggers.begin(), listener.triggers.end());
    for (const std::string& topic : topics) {
        int messageId = 0;
        // An empty retained message makes the broker delete the one it keeps for the topic, and
        // Home Assistant removes an entity whose configuration becomes empty.
        if (int code = connection.publish(topic, {}, true, &messageId); code != 0) {
            return failed("publishing on " + topic + " failed (" + MqttConnection::errorText(code) + ")");
        }
        // Noted before serveUntil runs again; an id added after its acknowledgement was handled
        // would stay in the set until the deadline.
        listener.waiting.insert(messageId);
    }
    // Kept for later instead of returning at once, so that the goodbye is sent in either case.
    bool taken = connection.serveUntil(deadline, [&] { return listener.waiting.empty(); });
    connection.disconnect();
    // disconnect() may leave bytes unwritten, so the loop runs until they are out. The result is
    // not needed, as `taken` already decides the outcome.
    connection.serveUntil(deadline, [&] { return !connection.wantsWrite(); });
    if (!taken) return failed(settings.brokerText() + " did not take every message in time");
    DebugLog::print(0, "MQTT: %s is forgotten: %zu retained topics emptied, Home Assistant removes the device\n",
                    settings.baseTopic().c_str(), topics.size());
    return true;
}

}  // namespace zel::mqtt
