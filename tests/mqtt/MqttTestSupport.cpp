/*
 * Builds the parts of an MQTT test: a mosquitto process with files made for the run, a client that
 * records what it receives, and a line server for the bridge to work on. The broker's constructor
 * writes its files before it launches the process, and later checks read the log file the process
 * writes. The client's callbacks run on libmosquitto's network thread and pass results to the test
 * thread through one mutex and one condition variable. A test therefore calls ready() before it
 * relies on a subscription, and flushed() before it assumes its publications were acknowledged.
 */
#include "mqtt/MqttTestSupport.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>

#include "support/Conditions.h"
#include "support/ProcessFacts.h"

namespace zel::test {
namespace {

// Runs a program to its end; true when it exited with 0.
bool runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child(program, arguments);
    return child.started() && child.wait(std::chrono::seconds(30)) == 0;
}

}  // namespace

// ---- TestBroker ----

TestBroker::TestBroker() {
    port_ = freeLoopbackPort();
    tlsPort_ = freeLoopbackPort();
    if (port_ == 0 || tlsPort_ == 0) {
        failure_ = "no free loopback port";
        return;
    }
    // makeFiles() leaves its own message in failure_ when it fails, so the broker is not launched
    // on incomplete files.
    if (makeFiles()) start();
}

TestBroker::~TestBroker() { stop(); }

bool TestBroker::makeFiles() {
    const std::string key = "ec";
    const std::vector<std::string> curve = {"-pkeyopt", "ec_paramgen_curve:prime256v1"};
    auto openssl = [&](std::vector<std::string> arguments) { return runProgram("/usr/bin/openssl", arguments); };
    std::vector<std::string> ca = {"req", "-x509", "-newkey", key, "-nodes", "-days", "2", "-subj", "/CN=zelcor test CA",
                                   "-keyout", files_.file("ca.key"), "-out", files_.file("ca.crt")};
    // openssl's -pkeyopt belongs to the key chosen by -newkey, so the curve goes right behind
    // "ec": index 4 here, after req, -x509, -newkey and ec, and index 3 in the request below,
    // which has no -x509.
    ca.insert(ca.begin() + 4, curve.begin(), curve.end());
    std::vector<std::string> request = {"req", "-newkey", key, "-nodes", "-subj", "/CN=localhost",
                                        "-keyout", files_.file("server.key"), "-out", files_.file("server.csr")};
    request.insert(request.begin() + 3, curve.begin(), curve.end());
    // The names go in at signing through -extfile, and cover clients that connect by name as well
    // as by address. The temporary stream closes at the end of the statement, so the file is
    // complete when openssl reads it.
    std::ofstream(files_.file("san.ext")) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    std::vector<std::string> sign = {"x509", "-req", "-in", files_.file("server.csr"), "-CA", files_.file("ca.crt"),
                                     "-CAkey", files_.file("ca.key"), "-CAcreateserial", "-days", "2",
                                     "-extfile", files_.file("san.ext"), "-out", files_.file("server.crt")};
    // The order matters: signing reads the CA's certificate and key and the server's request,
    // which the first two runs write. The first failure skips the rest.
    if (!openssl(ca) || !openssl(request) || !openssl(sign)) {
        failure_ = "openssl could not make the test certificates";
        return false;
    }
    // -c creates the file anew, so only the first call has it; with -c on the second, the bridge's
    // user would be lost.
    if (!runProgram("/usr/bin/mosquitto_passwd", {"-c", "-b", files_.file("passwd"), kBrokerUser, kBrokerPassword}) ||
        !runProgram("/usr/bin/mosquitto_passwd", {"-b", files_.file("passwd"), kTestUser, kTestPassword})) {
        failure_ = "mosquitto_passwd could not make the password file";
        return false;
    }
    ::chmod(files_.file("passwd").c_str(), 0600);
    // The stream is closed when this function returns, so the whole configuration is on disk
    // before start() launches the broker.
    std::ofstream config(files_.file("broker.conf"));
    // Run as root, mosquitto would drop to its own user, which cannot read the test's private folder.
    config << "user " << (::getuid() == 0 ? "root" : "mosquitto") << "\n"
           // A log file, which the broker flushes at every line, unlike a pipe on standard output.
           << "log_dest file " << files_.file("broker.log") << "\nlog_type all\nlog_timestamp false\n"
           << "persistence false\n"
           // The floods send 10,000 messages at once; by default the broker
           // keeps 1,000 for a client that takes them more slowly (as the
           // bridge does on a machine busy with other tests) and drops the rest.
           << "max_queued_messages 20000\n"
           << "allow_anonymous false\npassword_file " << files_.file("passwd") << "\n"
           << "listener " << port_ << " 127.0.0.1\n"
           << "listener " << tlsPort_ << " 127.0.0.1\n"
           << "cafile " << files_.file("ca.crt") << "\ncertfile " << files_.file("server.crt") << "\n"
           << "keyfile " << files_.file("server.key") << "\n";
    return true;
}

bool TestBroker::start() {
    // The log file carries on across restarts. Only text behind this offset counts, or the "
    // running" of an earlier run would pass for this one.
    std::size_t earlier = log().size();
    process_ = std::make_unique<ChildProcess>("/usr/sbin/mosquitto", std::vector<std::string>{"-c", files_.file("broker.conf")});
    auto said = [&](const char* piece) { return log().find(piece, earlier) != std::string::npos; };
    // A broker that fails early may never write to its log, so any direct output from the process
    // ends the wait too, instead of letting it use up the ten seconds.
    bool running = waitUntil([&] { return said(" running") || said("Error") || !process_->output().empty(); },
                             std::chrono::seconds(10));
    if (!running || !said(" running")) {
        failure_ = "mosquitto did not start: " + log().substr(earlier) + process_->output();
        return false;
    }
    failure_.clear();
    return true;
}

void TestBroker::stop() {
    // There is no process after an earlier stop() or when the files could not be made, so the
    // destructor may call this again.
    if (!process_) return;
    process_->signal(SIGTERM);
    // Waiting for the exit before letting go of the process means the old broker has given up its
    // ports when start() uses them again.
    process_->wait();
    process_.reset();
}

bool TestBroker::changePassword(const std::string& password) {
    // Without -c the existing file is updated in place, and the entry of kTestUser stays.
    return runProgram("/usr/bin/mosquitto_passwd", {"-b", files_.file("passwd"), kBrokerUser, password});
}

std::string TestBroker::log() const {
    std::ifstream file(files_.file("broker.log"));
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int TestBroker::count(const std::string& piece) const {
    std::string all = log();
    int found = 0;
    // The search resumes behind each match, so matches do not overlap: "aa" is found twice in
    // "aaaa".
    for (auto at = all.find(piece); at != std::string::npos; at = all.find(piece, at + piece.size())) ++found;
    return found;
}

bool TestBroker::waitForLog(const std::string& piece, int times, std::chrono::milliseconds limit) {
    // The file is read from its beginning, so lines logged before the call count as well. Unlike
    // count(), this counts matching lines, so two matches in one line add one.
    std::ifstream file(files_.file("broker.log"));
    std::string pending;
    int seen = 0;
    return waitUntil(
        [&] {
            file.clear();  // past the end last time
            std::string line;
            while (std::getline(file, line)) {
                // getline reaches the end of the file without a newline here. The fragment is kept
                // and joined to the rest at a later look: "New conn" and then "ection" are
                // searched as one line, and counted once.
                if (file.eof()) {  // a line the broker is still writing
                    pending += line;
                    break;
                }
                line = pending + line;
                pending.clear();
                if (line.find(piece) != std::string::npos) ++seen;
            }
            return seen >= times;
        },
        limit);
}

// ---- TestMqttClient ----

TestMqttClient::TestMqttClient(std::uint16_t port, const std::vector<std::string>& topics, const std::string& name)
    : topics_(topics) {
    mosquitto_lib_init();
    static std::atomic<int> serial{0};
    // A broker drops a connected client when another arrives with the same id. The process id
    // keeps parallel test programs apart, the counter the clients within one.
    std::string id = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) return;
    mosquitto_connect_callback_set(client_, &TestMqttClient::onConnect);
    mosquitto_subscribe_callback_set(client_, &TestMqttClient::onSubscribe);
    mosquitto_publish_callback_set(client_, &TestMqttClient::onPublish);
    mosquitto_message_callback_set(client_, &TestMqttClient::onMessage);
    mosquitto_username_pw_set(client_, kTestUser.c_str(), kTestPassword.c_str());
    // The callbacks are set before this, so none is missed. A failed connection is not reported
    // here; it shows as ready() returning false.
    mosquitto_connect(client_, "127.0.0.1", port, 60);
    mosquitto_loop_start(client_);
}

TestMqttClient::~TestMqttClient() {
    if (client_ == nullptr) return;
    // The disconnect lets the network thread finish, and the unforced stop joins it. Only then can
    // no callback use this object, and the client may be destroyed.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void TestMqttClient::onConnect(mosquitto* client, void* self, int code) {
    auto* me = static_cast<TestMqttClient*>(self);
    if (code != 0) return;
    if (me->topics_.empty()) {
        // With no topics there is no subscription to be confirmed, so the connection alone makes
        // the client ready.
        std::lock_guard<std::mutex> hold(me->mutex_);
        me->subscribed_ = true;
        me->changed_.notify_all();
        return;
    }
    std::vector<char*> names;
    for (std::string& topic : me->topics_) names.push_back(topic.data());
    // This runs at each successful connection, since a clean session keeps no subscriptions from
    // the one before.
    mosquitto_subscribe_multiple(client, nullptr, static_cast<int>(names.size()), names.data(), 1, 0, nullptr);
}

void TestMqttClient::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* me = static_cast<TestMqttClient*>(self);
    std::lock_guard<std::mutex> hold(me->mutex_);
    me->subscribed_ = true;
    me->changed_.notify_all();
}

void TestMqttClient::onPublish(mosquitto*, void* self, int) {
    auto* me = static_cast<TestMqttClient*>(self);
    std::lock_guard<std::mutex> hold(me->mutex_);
    // At QoS 1 libmosquitto calls this when the broker's acknowledgement has arrived, not when the
    // message is sent.
    --me->unacknowledged_;
    me->changed_.notify_all();
}

void TestMqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* me = static_cast<TestMqttClient*>(self);
    // libmosquitto frees the message after the callback, so the payload is copied, by its length
    // because it need not end in a zero byte.
    std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    std::lock_guard<std::mutex> hold(me->mutex_);
    me->messages_.push_back({message->topic, std::move(payload), message->retain});
    me->changed_.notify_all();
}

bool TestMqttClient::ready(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return subscribed_; });
}

bool TestMqttClient::publish(const std::string& topic, const std::string& payload, bool retain) {
    {
        // Counted before sending, because the acknowledgement can arrive on the network thread
        // before mosquitto_publish returns. The lock is released first, as onPublish takes the
        // same mutex.
        std::lock_guard<std::mutex> hold(mutex_);
        ++unacknowledged_;
    }
    int code = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                 retain);
    if (code != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> hold(mutex_);
        // A refused publication gets no acknowledgement; left in the count, it would keep
        // flushed() waiting until its limit.
        --unacknowledged_;
    }
    return code == MOSQ_ERR_SUCCESS;
}

bool TestMqttClient::flushed(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return unacknowledged_ <= 0; });
}

std::vector<ReceivedMessage> TestMqttClient::messages() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
}

std::vector<ReceivedMessage> TestMqttClient::messagesOn(const std::string& topic) const {
    std::vector<ReceivedMessage> found;
    // messages() returns a copy, so moving elements out of it leaves the record intact, and the
    // lock is not held during the search.
    for (ReceivedMessage& message : messages()) {
        if (message.topic == topic) found.push_back(std::move(message));
    }
    return found;
}

std::optional<std::string> TestMqttClient::latest(const std::string& topic) const {
    std::vector<ReceivedMessage> found = messagesOn(topic);
    if (found.empty()) return std::nullopt;
    return found.back().payload;
}

bool TestMqttClient::waitFor(const std::string& topic, const std::string& payload,
                             std::chrono::milliseconds limit) const {
    // The whole record is searched, so a message that came before the call satisfies it at once.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const ReceivedMessage& message : messages_) {
            if (message.topic == topic && message.payload == payload) return true;
        }
        return false;
    });
}

bool TestMqttClient::waitForCount(const std::string& prefix, std::size_t count,
                                  std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        std::size_t found = 0;
        for (const ReceivedMessage& message : messages_) found += message.topic.starts_with(prefix) ? 1 : 0;
        return found >= count;
    });
}

// ---- BridgeStack ----

BridgeStack::BridgeStack() {
    // After a failure the server and backend stay null, so check failure() before linePort() or
    // startBridge().
    if (!module.failure().empty()) return;
    server = std::make_unique<TcpServer>(*module.interpreter, 0);
    backend = std::make_unique<ServerBackend>(*server, *module.controller);
}

BridgeStack::~BridgeStack() {
    // The bridge works through the backend, which refers to the server, so it goes first. The
    // module outlives both because the server uses its interpreter.
    bridge.reset();
    server.reset();
}

void BridgeStack::startBridge(const mqtt::MqttSettings& settings) {
    // A bridge still running is destroyed only after the new one is built; call stopBridge() first
    // where the two must not overlap.
    bridge = std::make_unique<mqtt::MqttBridge>(*backend, settings);
}

mqtt::MqttSettings brokerSettings(const TestBroker& broker, const std::string& id) {
    mqtt::MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.user = kBrokerUser;
    settings.password = kBrokerPassword;
    settings.id = id;
    return settings;
}

std::string moduleRow(sim::ModuleHost& module, int row) {
    auto bytes = module.state().rows[static_cast<std::size_t>(row)];
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace zel::test
