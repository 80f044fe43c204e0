/*
 * Wraps one libmosquitto client whose socket the owner polls, and runs its blocking connect on a
 * separate thread. The constructor applies the options and records the first failure, after which
 * connect() refuses to start. Once connected, calls to readable(), writable() and keepAlive()
 * drive the library, which calls the static callbacks, and these forward to the listener.
 * ConnectAttempt holds the connection while its thread connects, and a mutex settles whether the
 * result goes to the owner through take() or is destroyed.
 */
#include "mqtt/MqttConnection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/ThreadName.h"

namespace zel::mqtt {
namespace {

// Used for publications, subscriptions and the will alike. At QoS 1 the broker acknowledges each
// publication, which is what onPublished reports.
constexpr int kQos = 1;
// Messages the library may have sent and not yet had acknowledged.
constexpr int kInFlightInLibrary = 20;

void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttConnection::MqttConnection(const MqttSettings& settings, const std::string& clientId,
                               MqttConnectionListener& listener, const std::optional<Will>& will, Protocol protocol)
    : settings_(settings), protocol_(protocol), listener_(listener) {
    initialiseLibrary();
    // `true` asks for a clean session, so the broker keeps no subscriptions or queued messages
    // from an earlier connection. `this` comes back as `self` in the callbacks, so the object must
    // stay at its address.
    client_ = mosquitto_new(clientId.c_str(), true, this);
    if (client_ == nullptr) {
        setupError_ = "the MQTT client could not be made (" + std::generic_category().message(errno) + ")";
        return;
    }
    mosquitto_connect_callback_set(client_, &MqttConnection::connected);
    mosquitto_disconnect_callback_set(client_, &MqttConnection::disconnected);
    mosquitto_publish_callback_set(client_, &MqttConnection::published);
    mosquitto_message_callback_set(client_, &MqttConnection::received);
    mosquitto_subscribe_callback_set(client_, &MqttConnection::subscribed);
    fail("the MQTT protocol version could not be set",
         mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION,
                              protocol == Protocol::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311));
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(client_, kInFlightInLibrary);
    if (!settings.user.empty()) {
        // A null password makes the library send the user name with no password field, rather than
        // an empty password.
        const char* password = settings.password.empty() ? nullptr : settings.password.c_str();
        fail("the MQTT user could not be set", mosquitto_username_pw_set(client_, settings.user.c_str(), password));
    }
    if (settings.tls && !settings.caFile.empty()) {
        fail(("the certificate authority " + settings.caFile + " could not be used").c_str(),
             mosquitto_tls_set(client_, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr));
    } else if (settings.tls) {
        fail("the system's certificate authorities could not be used",
             mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1));
    }
    // The library takes the will into the connect packet, so it has to be set before connect(). It
    // is retained, so clients that subscribe later see it too.
    if (will) {
        fail("the last will could not be set",
             mosquitto_will_set(client_, will->topic.c_str(), static_cast<int>(will->payload.size()),
                                will->payload.data(), kQos, true));
    }
}

MqttConnection::~MqttConnection() {
    if (client_ != nullptr) mosquitto_destroy(client_);
}

void MqttConnection::fail(const char* what, int code) {
    // Keeps only the first failure, since later steps run regardless and could hide the cause.
    // Call it straight after the library call, because errorText() may read errno.
    if (code == MOSQ_ERR_SUCCESS || !setupError_.empty()) return;
    setupError_ = std::string(what) + " (" + errorText(code) + ")";
}

int MqttConnection::connect(int keepAliveSeconds) {
    if (!setupError_.empty()) return MOSQ_ERR_INVAL;
    // MQTT 3.1.1 has no connect properties, so the packet size limit below applies to MQTT 5
    // alone.
    if (protocol_ == Protocol::V311) return mosquitto_connect(client_, settings_.host.c_str(), settings_.port, keepAliveSeconds);
    mosquitto_property* properties = nullptr;
    int code = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kLargestIncomingPacket);
    if (code == MOSQ_ERR_SUCCESS) {
        code = mosquitto_connect_bind_v5(client_, settings_.host.c_str(), settings_.port, keepAliveSeconds, nullptr,
                                         properties);
    }
    // The property list stays the caller's after the connect, so it is freed on success and on
    // failure.
    mosquitto_property_free_all(&properties);
    return code;
}

int MqttConnection::socket() const { return client_ == nullptr ? -1 : mosquitto_socket(client_); }
bool MqttConnection::wantsWrite() const { return client_ != nullptr && mosquitto_want_write(client_); }
// These three calls do not check for a null client as socket() does, so use them only on a
// connection whose setup succeeded.
int MqttConnection::readable() { return mosquitto_loop_read(client_, 1); }
int MqttConnection::writable() { return mosquitto_loop_write(client_, 1); }
int MqttConnection::keepAlive() { return mosquitto_loop_misc(client_); }

int MqttConnection::publish(const std::string& topic, std::string_view payload, bool retain, int* messageId) {
    return mosquitto_publish(client_, messageId, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                             kQos, retain);
}

int MqttConnection::subscribe(const std::vector<std::string>& topics) {
    std::vector<char*> names;
    names.reserve(topics.size());
    // The library's signature wants char* although it only reads the names. The pointers refer to
    // the strings in `topics`, which live through the call.
    for (const std::string& topic : topics) names.push_back(const_cast<char*>(topic.c_str()));
    return mosquitto_subscribe_multiple(client_, nullptr, static_cast<int>(names.size()), names.data(), kQos, 0,
                                        nullptr);
}

void MqttConnection::disconnect() {
    if (client_ != nullptr) mosquitto_disconnect(client_);
}

// `done` is tested before the socket and the deadline, so a condition met by the last packet
// counts as success even if the connection ended with it.
bool MqttConnection::serveUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
    while (!done()) {
        // Rounding up turns a remaining 0.4 ms into a 1 ms poll; rounding down would give 0 and
        // end the wait early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (socket() < 0 || left.count() <= 0) return false;
        pollfd watched{socket(), static_cast<short>(POLLIN | (wantsWrite() ? POLLOUT : 0)), 0};
        // A timeout or an interrupted poll goes back to the top, where `done` and the deadline are
        // checked again.
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
        // After a failed read the write is skipped; the next pass finds no socket and returns
        // false unless `done` holds.
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && readable() != 0) continue;
        if ((watched.revents & POLLOUT) != 0) writable();
    }
    return true;
}

std::string MqttConnection::errorText(int code) {
    // errno is read here, so call this before anything else can overwrite it.
    if (code == MOSQ_ERR_ERRNO) return std::generic_category().message(errno);
    if (code >= MQTT_RC_UNSPECIFIED) return mosquitto_reason_string(code);  // the broker's DISCONNECT
    return mosquitto_strerror(code);
}

std::string MqttConnection::refusalText(int connackCode) {
    // MQTT 5's reason codes start at 128; below are MQTT 3.1.1's CONNACK codes.
    return connackCode >= MQTT_RC_UNSPECIFIED ? mosquitto_reason_string(connackCode) : mosquitto_connack_string(connackCode);
}

bool MqttConnection::isCredentialRefusal(int connackCode) {
    // The two protocols number the same refusals differently: 4 and 5 in MQTT 3.1.1, 134 and 135
    // in MQTT 5.
    return connackCode == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || connackCode == CONNACK_REFUSED_NOT_AUTHORIZED ||
           connackCode == MQTT_RC_BAD_USERNAME_OR_PASSWORD || connackCode == MQTT_RC_NOT_AUTHORIZED;
}

bool MqttConnection::isProtocolRefusal(int connackCode) {
    // A broker that knows only MQTT 3.1.1 may answer in its own numbering, with 1 rather than 132,
    // so both count.
    return connackCode == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || connackCode == CONNACK_REFUSED_PROTOCOL_VERSION;
}

bool MqttConnection::isTakeover(int reason) { return reason == MQTT_RC_SESSION_TAKEN_OVER; }

void MqttConnection::connected(mosquitto*, void* self, int code) {
    static_cast<MqttConnection*>(self)->listener_.onConnected(code);
}

void MqttConnection::disconnected(mosquitto*, void* self, int reason) {
    static_cast<MqttConnection*>(self)->listener_.onDisconnected(reason);
}

void MqttConnection::published(mosquitto*, void* self, int messageId) {
    static_cast<MqttConnection*>(self)->listener_.onPublished(messageId);
}

void MqttConnection::received(mosquitto*, void* self, const mosquitto_message* message) {
    // An empty message may have a null payload and becomes an empty view. The library frees the
    // message after the callback, so the listener must copy what it keeps.
    std::string_view payload(static_cast<const char*>(message->payload),
                             message->payload == nullptr ? 0 : static_cast<std::size_t>(message->payloadlen));
    static_cast<MqttConnection*>(self)->listener_.onMessage(message->topic, payload, message->retain);
}

void MqttConnection::subscribed(mosquitto*, void* self, int, int, const int*) {
    static_cast<MqttConnection*>(self)->listener_.onSubscribed();
}

// ---- ConnectAttempt ----

std::shared_ptr<ConnectAttempt> ConnectAttempt::start(std::unique_ptr<MqttConnection> connection, int keepAliveSeconds,
                                                      std::function<void()> done) {
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->connection_ = std::move(connection);
    attempt->done_ = std::move(done);
    // The thread uses this pointer without the lock. That holds because take() and giveUp() leave
    // connection_ in place until finished_ is set.
    MqttConnection* connecting = attempt->connection_.get();
    try {
        // The thread holds the attempt, so an owner that gives up may go at once.
        std::thread([attempt, connecting, keepAliveSeconds] {
            nameThisThread("mqtt-connect");
            // Runs outside the lock, so giveUp() and take() do not wait for a slow name lookup.
            int code = connecting->connect(keepAliveSeconds);
            // Declared before the lock so that it is destroyed after it: the connection is torn
            // down with the mutex already released.
            std::unique_ptr<MqttConnection> unwanted;
            std::lock_guard<std::mutex> hold(attempt->mutex_);
            attempt->finished_ = true;
            attempt->code_ = code;
            if (!attempt->wanted_) {
                unwanted = std::move(attempt->connection_);
                return;
            }
            // Called with the mutex held, so a concurrent giveUp() cannot return while `done` is
            // running. `done` must therefore not call take() or giveUp() itself; the bridge's
            // callback posts to its loop instead.
            attempt->done_();
        }).detach();
    } catch (const std::system_error&) {
        // No thread was started, so `done` will not be called, and the connection is destroyed
        // with the attempt.
        return nullptr;
    }
    return attempt;
}

std::optional<ConnectAttempt::Result> ConnectAttempt::take() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Moving the connection out leaves connection_ null, so a second call returns nothing, as does
    // a call after a finished attempt was given up.
    if (!finished_ || !connection_) return std::nullopt;
    return Result{std::move(connection_), code_};
}

void ConnectAttempt::giveUp() {
    std::unique_ptr<MqttConnection> unwanted;
    std::lock_guard<std::mutex> hold(mutex_);
    wanted_ = false;
    // If connect() is still running, the connection stays for the thread, which sees wanted_ false
    // and destroys it. If it has finished, an untaken connection is destroyed here, after the lock
    // is released.
    if (finished_) unwanted = std::move(connection_);
}

}  // namespace zel::mqtt
