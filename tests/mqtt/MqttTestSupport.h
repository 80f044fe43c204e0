#pragma once

// Rigs for the bridge's tests: Debian's mosquitto broker as a child process
// with a configuration of its own (a user with a password, a plain and a TLS
// listener with a CA and certificate made for the run), a test client on
// libmosquitto's own thread, and the line server over the virtual module in
// this process with the bridge as its client.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/MqttBridge.h"
#include "net/TcpServer.h"
#include "reliability/ReliabilitySupport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

struct mosquitto;
struct mosquitto_message;

namespace zel::test {

// The bridge's user, and the one of the test's own clients (so that a change
// to the bridge's password leaves them connected).
inline const std::string kBrokerUser = "zelhost";
inline const std::string kBrokerPassword = "s3cret-Pa55";
inline const std::string kTestUser = "tester";
inline const std::string kTestPassword = "t3ster-Pa55";

// mosquitto on two free loopback ports: `port()` plain, `tlsPort()` TLS with
// a certificate for localhost signed by `caFile()`. Anonymous clients are refused.
class TestBroker {
public:
    TestBroker();
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Empty when the broker runs; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }
    std::uint16_t tlsPort() const { return tlsPort_; }
    std::string caFile() const { return files_.file("ca.crt"); }

    // Ends the broker (SIGTERM) and starts it again on the same ports.
    void stop();
    bool start();
    // Gives kBrokerUser another password (read when the broker starts).
    bool changePassword(const std::string& password);
    // What the broker has logged so far.
    std::string log() const;
    // How often `piece` appears in the broker's log.
    int count(const std::string& piece) const;
    // Waits until `piece` has appeared `times` times in the broker's log,
    // reading only what the broker has added since the last look.
    bool waitForLog(const std::string& piece, int times, std::chrono::milliseconds limit);

private:
    bool makeFiles();

    TempDir files_;
    std::uint16_t port_ = 0;
    std::uint16_t tlsPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::string failure_;
};

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A broker client on libmosquitto's own network thread, subscribed to `topics`.
class TestMqttClient {
public:
    TestMqttClient(std::uint16_t port, const std::vector<std::string>& topics, const std::string& name = "test");
    ~TestMqttClient();
    TestMqttClient(const TestMqttClient&) = delete;
    TestMqttClient& operator=(const TestMqttClient&) = delete;

    // True once the broker has confirmed the subscriptions.
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool publish(const std::string& topic, const std::string& payload, bool retain = false);
    // Waits until every publication so far has been acknowledged.
    bool flushed(std::chrono::milliseconds limit = std::chrono::seconds(30));

    std::vector<ReceivedMessage> messages() const;
    std::vector<ReceivedMessage> messagesOn(const std::string& topic) const;
    // The payload last received on `topic`.
    std::optional<std::string> latest(const std::string& topic) const;
    // Waits until a message on `topic` has `payload` (any payload when empty is not wanted: use waitForAny).
    bool waitFor(const std::string& topic, const std::string& payload,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Waits until `count` messages matching `prefix` have arrived in all.
    bool waitForCount(const std::string& prefix, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);
    static void onPublish(mosquitto*, void* self, int);
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* message);

    std::vector<std::string> topics_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool subscribed_ = false;
    int unacknowledged_ = 0;
    std::vector<ReceivedMessage> messages_;
};

// The bridge's way in, as zelhost gives it: the line server's hub and loop.
class ServerBackend : public mqtt::MqttBackend {
public:
    ServerBackend(TcpServer& server, DeviceController& controller) : server_(server), controller_(controller) {}
    LineHub& lineHub() override { return server_.hub(); }
    bool modulePresent() override { return !controller_.isModuleAway(); }

private:
    TcpServer& server_;
    DeviceController& controller_;
};

// The virtual module, a controller and a line server on a free port in this
// process; the bridge comes and goes with startBridge and stopBridge.
class BridgeStack {
public:
    BridgeStack();
    ~BridgeStack();

    const std::string& failure() const { return module.failure(); }
    std::uint16_t linePort() const { return server->port(); }
    void startBridge(const mqtt::MqttSettings& settings);
    void stopBridge() { bridge.reset(); }

    ModuleRig module{sim::Mode::Keyboard};
    std::unique_ptr<TcpServer> server;
    std::unique_ptr<ServerBackend> backend;
    std::unique_ptr<mqtt::MqttBridge> bridge;
};

// Settings for the test broker's plain listener, as user kBrokerUser.
mqtt::MqttSettings brokerSettings(const TestBroker& broker, const std::string& id = "test");

// The module's row `row` (0 or 1) as text.
std::string moduleRow(sim::ModuleHost& module, int row);

}  // namespace zel::test
