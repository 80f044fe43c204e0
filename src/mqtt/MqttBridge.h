#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mqtt/BrokerSession.h"
#include "mqtt/CommandSlots.h"
#include "mqtt/GrowingPause.h"
#include "mqtt/LineTranslator.h"
#include "mqtt/LoopIo.h"
#include "mqtt/MqttBackend.h"
#include "mqtt/MqttConnection.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/Outbox.h"
#include "runtime/WorkerThread.h"

namespace zel::mqtt {

// zelhost on an MQTT broker: a client of the line service that turns the
// lines it receives into retained state and events on PREFIX/ID/..., and
// messages on the command topics into protocol lines, with Home Assistant's
// discovery messages beside. It knows the module only through the protocol.
//
// One thread runs it: a loop that waits on its end of the line socket, the
// broker's socket and a wake-up signal. The broker away or refusing it never
// touches the line server's other clients; it tries again after 1 s, pausing
// twice as long after each failure up to 60 s, and logs the loss and the
// return once each. Commands arriving faster than the module takes them are
// coalesced per topic (one line waits for its echo before the next goes).
class MqttBridge final : public WorkerThread {
public:
    // Starts at once: joins the line server through `backend` and connects to
    // the broker. `settings` must be valid (mqttSettingsProblem is empty).
    MqttBridge(MqttBackend& backend, MqttSettings settings);
    // Publishes "offline", disconnects and ends the thread within the stop limit.
    ~MqttBridge() override;

    bool stop(std::uint32_t limitMs) override;

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;

    // ---- line server ----
    void joinLineServer();
    void readLines();
    void handleLine(const std::string& line);
    void apply(const Translation& translation);
    void sendCommands();
    void lineLost();
    // ---- broker ----
    void handleCommand(std::string_view topic, std::string_view payload, bool retained);
    // ---- loop ----
    std::optional<std::chrono::milliseconds> timeToNextDeadline(Clock::time_point now) const;
    void runDeadlines(Clock::time_point now);
    void waitAndServe(Clock::time_point now);
    std::string topic(std::string_view suffix) const { return base_ + "/" + std::string(suffix); }

    MqttBackend& backend_;
    const MqttSettings settings_;
    const std::string base_;
    WakeSignal wake_;
    std::atomic<bool> stopping_{false};

    std::optional<LineLink> link_;
    Clock::time_point joinAt_;
    GrowingPause joinPause_;
    bool joinTroubleSaid_ = false;
    LineTranslator translator_;
    CommandSlots commands_;
    std::optional<std::string> awaitedEcho_;  // the line that confirms the command sent last
    std::optional<Clock::time_point> relayOffAt_;

    bool eventDropSaid_ = false;
    std::array<bool, kControlCount> malformedSaid_{};
    std::array<bool, kControlCount> retainedSaid_{};
    Outbox outbox_;
    BrokerSession broker_;
};

// Connects once and publishes empty retained messages on every discovery
// topic and on the bridge's own retained topics, so that Home Assistant
// removes the device and the broker keeps nothing of it. Waits up to `limit`
// for the broker to acknowledge them; logs the outcome. True on success.
bool forgetMqttDevice(const MqttSettings& settings, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zel::mqtt
