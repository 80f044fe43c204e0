#pragma once

#include <chrono>
#include <functional>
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
};

// One connection to the broker through the client library, from connect to
// its end (a new attempt takes a new object, so nothing of an old connection
// lingers in the library's queues). Not thread-safe: one thread runs it,
// waiting on socket() itself and calling readable(), writable() and
// keepAlive(); the library starts no thread of its own.
class MqttConnection {
public:
    struct Will {
        std::string topic;
        std::string payload;
    };

    // Sets up client id, credentials, TLS and the last will; setupError()
    // says what failed (an unreadable CA file, for example).
    MqttConnection(const MqttSettings& settings, const std::string& clientId, MqttConnectionListener& listener,
                   const std::optional<Will>& will);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    const std::string& setupError() const { return setupError_; }

    // Starts connecting without waiting for the broker (a host name is still
    // looked up here). 0, or a library error code.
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
    // ended or `deadline` has passed; true when `done` held. For the moments
    // around the bridge's loop: its stop, and a one-off connection.
    bool serveUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

    // A library error code (or an errno behind it) as text.
    static std::string errorText(int code);
    // A CONNACK code as text.
    static std::string refusalText(int connackCode);

private:
    static void connected(mosquitto*, void* self, int code);
    static void disconnected(mosquitto*, void* self, int reason);
    static void published(mosquitto*, void* self, int messageId);
    static void received(mosquitto*, void* self, const mosquitto_message* message);
    void fail(const char* what, int code);

    MqttSettings settings_;
    MqttConnectionListener& listener_;
    mosquitto* client_ = nullptr;
    std::string setupError_;
};

}  // namespace zel::mqtt
