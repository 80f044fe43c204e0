#pragma once

// The bridge's working part (MqttBridge is its owner's handle): a client of
// the line hub and of the broker, served on the hub's event loop.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mqtt/BrokerSession.h"
#include "mqtt/CommandSlots.h"
#include "mqtt/GrowingPause.h"
#include "mqtt/KeyTriggers.h"
#include "mqtt/LineTranslator.h"
#include "mqtt/MqttBackend.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/Outbox.h"
#include "net/LineHub.h"

namespace zel::mqtt {

// Everything runs on one strand of the hub's loop: the hub's calls (deliver,
// close) and a connect attempt's end are posted to it, the broker's socket
// and the timer complete on it. Nothing here blocks; the connect's name
// lookup and TCP handshake run on the attempt's own thread.
class BridgeCore final : public LineClient, public std::enable_shared_from_this<BridgeCore> {
public:
    using Clock = std::chrono::steady_clock;

    BridgeCore(MqttBackend& backend, MqttSettings settings);
    ~BridgeCore() override;

    // Joins the line service and starts connecting (on the loop).
    void start();
    // Says "offline" (up to 2 s for the broker to take it), disconnects and
    // leaves the line service, on the loop; the future is ready when done.
    std::future<void> stop();
    // Whether the caller runs on the loop (which then must not wait for stop's future).
    bool onLoop() const;

    void deliver(const std::string& line) override;
    void close(const std::string& why) override;

private:
    // ---- the line service and the translation (MqttBridge.cpp) ----
    void handleLine(const std::string& line);
    void apply(const Translation& translation);
    void sendCommands();
    void handleCommand(std::string_view topic, std::string_view payload, bool retained);
    std::string topic(std::string_view suffix) const { return base_ + "/" + std::string(suffix); }
    // ---- the loop (BridgeLoop.cpp) ----
    // Runs `handler(core)` on the strand, if the core is still there then:
    // once its owner has let it go, a late completion finds nothing to do.
    template <typename Handler>
    void post(Handler handler) {
        boost::asio::post(strand_, [weak = weak_from_this(), handler = std::move(handler)]() mutable {
            if (std::shared_ptr<BridgeCore> self = weak.lock()) handler(*self);
        });
    }
    void joinLineService();
    void leaveLineService();
    void lineServiceEnded(const std::string& why);
    void commandDone(std::uint64_t membership);
    void afterEvent();
    void syncSocket();
    void armRead();
    void readTurn();
    void postReadTurn();
    void writeOut();
    void schedule();
    void onTimer();
    void continueStop();
    void finishStop();

    MqttBackend& backend_;
    const MqttSettings settings_;
    const std::string base_;
    LineHub& hub_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;

    // The line service.
    std::shared_ptr<LineMembership> membership_;
    std::uint64_t membershipNumber_ = 0;  // which membership a command's end belongs to
    Clock::time_point joinAt_;
    GrowingPause joinPause_;
    bool joinTroubleSaid_ = false;
    LineTranslator translator_;
    KeyTriggers keyTriggers_;
    CommandSlots commands_;
    bool commandInFlight_ = false;  // one at a time: the newest per topic waits in its slot
    std::optional<Clock::time_point> relayOffAt_;
    bool eventDropSaid_ = false;
    std::array<bool, kControlCount> malformedSaid_{};
    std::array<bool, kControlCount> retainedSaid_{};

    // The broker.
    Outbox outbox_;
    BrokerSession broker_;
    boost::asio::posix::stream_descriptor socket_;  // a copy of the library's socket, to wait on
    int watchedFd_ = -1;
    std::uint64_t watchedConnection_ = 0;
    std::uint64_t socketGeneration_ = 0;  // a wait of an earlier socket completes into nothing
    bool readArmed_ = false;
    bool writeArmed_ = false;
    bool readTurnPosted_ = false;
    boost::asio::steady_timer timer_;
    std::optional<Clock::time_point> timerAt_;

    // A clean stop.
    enum class Stop { Running, Offline, Flush, Done };
    Stop stop_ = Stop::Running;
    Clock::time_point stopDeadline_;
    std::promise<void> stopped_;
};

}  // namespace zel::mqtt
