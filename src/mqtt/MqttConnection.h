#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/MqttSettings.h"

struct mosquitto;
struct mosquitto_message;

namespace zel::mqtt {

// What one connection tells its owner. Called on the owner's thread, from
// inside the connection's read, write and keep-alive calls.
class MqttConnectionListener {
public:
    virtual ~MqttConnectionListener() = default;
    // The broker's answer to the connect: 0 accepted, otherwise why it refused.
    virtual void onConnected(int connackCode) = 0;
    // The connection has ended; `reason` is 0 after disconnect().
    virtual void onDisconnected(int reason) = 0;
    virtual void onMessage(std::string_view topic, std::string_view payload, bool retained) = 0;
    // The broker has acknowledged the publication with this message id.
    virtual void onPublished(int messageId) = 0;
    // The broker has taken the subscriptions.
    virtual void onSubscribed() {}
};

// One connection to the broker through the client library, from connect to
// its end (a new attempt takes a new object, so nothing of an old connection
// lingers in the library's queues). Not thread-safe: one thread at a time
// runs it (connect() may run on another, see ConnectAttempt), waiting on
// socket() itself and calling readable(), writable() and keepAlive(); the
// library starts no thread of its own.
//
// It speaks MQTT 5 unless told otherwise, so that it can tell the broker the
// largest packet it takes (the broker drops larger messages instead of the
// library holding them whole) and hear why the broker ended it.
class MqttConnection {
public:
    struct Will {
        std::string topic;
        std::string payload;
    };

    // Sets up client id, credentials, TLS and the last will; setupError()
    // says what failed (an unreadable CA file, for example).
    enum class Protocol { V5, V311 };

    MqttConnection(const MqttSettings& settings, const std::string& clientId, MqttConnectionListener& listener,
                   const std::optional<Will>& will, Protocol protocol = Protocol::V5);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    const std::string& setupError() const { return setupError_; }

    // Looks the host up, makes the TCP connection and sends the connect
    // packet; the broker's answer comes later through onConnected. Blocks on
    // the name lookup and the TCP connect: call it off the loop (ConnectAttempt).
    // 0, or a library error code.
    int connect(int keepAliveSeconds);
    // The socket to wait on; -1 when there is none.
    int socket() const;
    bool wantsWrite() const;
    // Each returns 0, or the library's error once the connection has ended
    // (onDisconnected has then been called).
    int readable();
    int writable();
    int keepAlive();

    // QoS 1; `messageId` receives the id onPublished will name. 0 or an error.
    int publish(const std::string& topic, std::string_view payload, bool retain, int* messageId = nullptr);
    int subscribe(const std::vector<std::string>& topics);
    void disconnect();

    // Serves this connection alone until `done` holds, the connection has
    // ended or `deadline` has passed; true when `done` held. For a one-off
    // connection of a program that has nothing else to do meanwhile.
    bool serveUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

    // A library error code (or an errno behind it) as text.
    static std::string errorText(int code);
    // A CONNACK code (MQTT 3.1.1) or reason code (MQTT 5) as text.
    static std::string refusalText(int connackCode);
    // Whether a refusal says the user or password is wrong.
    static bool isCredentialRefusal(int connackCode);
    // Whether the broker refused MQTT 5 (a broker of MQTT 3.1.1 only).
    static bool isProtocolRefusal(int connackCode);
    // Whether an end's reason says that another client connected with the same client id.
    static bool isTakeover(int reason);

    // The largest packet the broker may send (MQTT 5): a command's payload is
    // a row of 20 characters at most, so this is ample and bounds what the
    // library holds for one message.
    static constexpr std::uint32_t kLargestIncomingPacket = 64 * 1024;

private:
    static void connected(mosquitto*, void* self, int code);
    static void disconnected(mosquitto*, void* self, int reason);
    static void published(mosquitto*, void* self, int messageId);
    static void received(mosquitto*, void* self, const mosquitto_message* message);
    static void subscribed(mosquitto*, void* self, int, int, const int*);
    void fail(const char* what, int code);

    MqttSettings settings_;
    Protocol protocol_;
    MqttConnectionListener& listener_;
    mosquitto* client_ = nullptr;
    std::string setupError_;
};

// A connect (name lookup, TCP connect, connect packet) on a thread of its
// own, so that the loop never waits for DNS or a TCP handshake. The attempt
// owns the connection until its owner takes it; an attempt given up (a stop,
// or no result within the connect limit) ends on its own thread and destroys
// the connection there, touching nothing of its former owner.
class ConnectAttempt {
public:
    struct Result {
        std::unique_ptr<MqttConnection> connection;
        int code = 0;  // what connect() returned
    };

    // Starts `connection->connect(keepAliveSeconds)`; `done` is called on the
    // attempt's thread when it has finished, unless the attempt was given up
    // before. Null when no thread could be started.
    static std::shared_ptr<ConnectAttempt> start(std::unique_ptr<MqttConnection> connection, int keepAliveSeconds,
                                                 std::function<void()> done);
    // The result, once finished (then only once).
    std::optional<Result> take();
    // Gives the attempt up: `done` is not called once this has returned.
    void giveUp();

private:
    std::mutex mutex_;
    std::unique_ptr<MqttConnection> connection_;
    std::function<void()> done_;
    bool finished_ = false;
    bool wanted_ = true;
    int code_ = 0;
};

}  // namespace zel::mqtt
