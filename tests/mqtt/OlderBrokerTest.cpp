// The bridge against a broker that knows MQTT 3.1.1 only. Debian's mosquitto
// speaks MQTT 5, so the broker here is a small one of the test's own: it
// answers an MQTT 5 CONNECT as a 3.1.1 broker must (return code 1, then it
// closes), accepts a 3.1.1 one, acknowledges subscriptions and publications,
// and records what the bridge publishes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hid/UniqueFd.h"
#include "mqtt/MqttTestSupport.h"
#include "support/Conditions.h"
#include "support/LogCapture.h"
#include "support/ProcessFacts.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

// Runs a hand-written broker on a loopback port and one test that drives the bridge through it.
// The broker's thread accepts a connection, reads it packet by packet in talk() and answers by
// packet type, while the test thread looks at what was recorded and sends commands with publish().
// One mutex covers the records, client_ and the sends of both threads, and changed_ wakes a test
// that waits for a publication. The constants are MQTT packet types, held in the upper four bits
// of the first byte.
constexpr std::uint8_t kConnect = 0x10;
constexpr std::uint8_t kPublish = 0x30;
constexpr std::uint8_t kPubrel = 0x60;
constexpr std::uint8_t kSubscribe = 0x80;
constexpr std::uint8_t kPingreq = 0xC0;
constexpr std::uint8_t kDisconnect = 0xE0;

struct Packet {
    std::uint8_t header = 0;
    std::string body;
};

struct Publication {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// High byte first, as MQTT sends its 16-bit numbers: 300 becomes 0x01 0x2C. Bits above the
// sixteenth are cut off.
std::string twoBytes(std::size_t value) {
    return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// The length goes out in base 128, lowest digit first, with 0x80 set while more digits follow: 200
// becomes 0xC8 0x01. The loop runs at least once, so an empty body still gets its length byte 0.
std::string packet(std::uint8_t header, const std::string& body) {
    std::string bytes(1, static_cast<char>(header));
    std::size_t length = body.size();
    do {
        std::uint8_t digit = length % 128;
        length /= 128;
        bytes += static_cast<char>(length > 0 ? digit | 0x80 : digit);
    } while (length > 0);
    return bytes + body;
}

// The caller sees to it that both bytes lie within the text. The casts to unsigned char keep a
// byte of 0x80 or more from turning negative and spoiling the sum.
std::size_t readTwoBytes(const std::string& text, std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(text[at])) << 8 |
           static_cast<unsigned char>(text[at + 1]);
}

// One connection at a time, on its own thread; ends with the test.
class Mqtt311Broker {
public:
    // The thread starts last, once the descriptors it polls are in place. If the listener or the
    // pipe fails, port() stays 0, which the test checks first.
    Mqtt311Broker() {
        std::uint16_t port = 0;
        listener_.reset(listenOnLoopback(4, port));
        int stopEnds[2];
        if (listener_.valid() && ::pipe2(stopEnds, O_CLOEXEC) == 0) {
            port_ = port;
            stopRead_.reset(stopEnds[0]);
            stopWrite_.reset(stopEnds[1]);
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~Mqtt311Broker() {
        if (thread_.joinable()) {
            // Closing the write end makes the read end report a hang-up, which ends whatever wait
            // the thread is in; without it join() would block.
            stopWrite_.reset();
            thread_.join();
        }
    }

    std::uint16_t port() const { return port_; }

    // The protocol level of every CONNECT so far (4 is MQTT 3.1.1, 5 is MQTT 5).
    std::vector<int> connectLevels() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return levels_;
    }
    // Searches everything recorded since the start, so a publication that came before the call
    // counts too.
    bool waitForPublication(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Publication& publication : publications_) {
                if (publication.topic == topic && publication.payload == payload) return true;
            }
            return false;
        });
    }
    std::vector<Publication> publications() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return publications_;
    }
    // Sends a QoS 0 PUBLISH to the connected client.
    bool publish(const std::string& topic, const std::string& payload) {
        // The lock keeps serve() from closing client_ during the send and a reply() from landing
        // in the middle of these bytes.
        std::lock_guard<std::mutex> guard(mutex_);
        std::string bytes = packet(kPublish, twoBytes(topic.size()) + topic + payload);
        return client_.valid() && ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                      static_cast<ssize_t>(bytes.size());
    }

private:
    // Waits for `fd` to become readable; false once the test ends.
    bool waitReadable(int fd) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        // Any event on the stop pipe wins, even when `fd` is readable as well. A failed poll also
        // gives false.
        return ::poll(waits, 2, -1) > 0 && waits[1].revents == 0;
    }

    // `count` is the total size `into` is to reach, so a fresh read needs it empty. A count of 0
    // succeeds without waiting, as for a packet without a body, and bytes of the next packet are
    // left in the socket.
    bool readExactly(int fd, std::string& into, std::size_t count) {
        while (into.size() < count) {
            if (!waitReadable(fd)) return false;
            char chunk[4096];
            ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, count - into.size()), 0);
            if (got <= 0) return false;
            into.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    bool readPacket(int fd, Packet& packet) {
        std::string byte;
        if (!readExactly(fd, byte, 1)) return false;
        packet.header = static_cast<std::uint8_t>(byte[0]);
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            std::string digit;
            // At most four length digits, at shifts 0, 7, 14 and 21; a fifth ends the connection.
            // 0xC8 0x01 gives 72 + 128 = 200.
            if (shift > 21 || !readExactly(fd, digit, 1)) return false;
            length |= static_cast<std::size_t>(digit[0] & 0x7F) << shift;
            if ((digit[0] & 0x80) == 0) break;
        }
        // talk() reuses one Packet, and readExactly() would count the old body as already read.
        packet.body.clear();
        return readExactly(fd, packet.body, length);
    }

    // Takes mutex_ itself, so the caller must not hold it.
    void reply(int fd, std::uint8_t header, const std::string& body) {
        std::string bytes = packet(header, body);
        std::lock_guard<std::mutex> guard(mutex_);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void serve() {
        while (waitReadable(listener_.get())) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) continue;
            talk(connection.get());
            // client_ is a duplicate of the connection's descriptor: until it is closed too, the
            // socket stays open and the peer sees no end.
            std::lock_guard<std::mutex> guard(mutex_);
            client_.reset();
        }
    }

    void talk(int fd) {
        Packet incoming;
        while (readPacket(fd, incoming)) {
            const std::string& body = incoming.body;
            // The lower four bits are flags: a SUBSCRIBE arrives as 0x82, a PUBLISH carries its
            // QoS and retain bits there.
            switch (incoming.header & 0xF0) {
            case kConnect: {
                // Protocol name "MQTT" (two bytes of length, four of name), then the level.
                int level = body.size() > 6 ? static_cast<unsigned char>(body[6]) : -1;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    levels_.push_back(level);
                }
                changed_.notify_all();
                if (level != 4) {
                    reply(fd, 0x20, std::string("\x00\x01", 2));  // unacceptable protocol level
                    return;
                }
                reply(fd, 0x20, std::string("\x00\x00", 2));
                // Taken only after the acceptance is sent, so publish() cannot get ahead of it.
                std::lock_guard<std::mutex> guard(mutex_);
                client_.reset(::dup(fd));
                break;
            }
            case kSubscribe: {
                std::string granted;
                // After the packet identifier, each entry is a two-byte length, the filter and a
                // byte with the wanted QoS, which is granted as asked. For "a/b" at 2, the QoS
                // byte is at 7 and the next entry at 8.
                for (std::size_t at = 2; at + 2 <= body.size();) {
                    at += 2 + readTwoBytes(body, at);
                    if (at < body.size()) granted += static_cast<char>(body[at] & 0x03);
                    ++at;
                }
                reply(fd, 0x90, body.substr(0, 2) + granted);
                break;
            }
            case kPublish: {
                int qos = (incoming.header >> 1) & 0x03;
                std::size_t topicLength = readTwoBytes(body, 0);
                // A packet identifier stands before the payload only above QoS 0: with a topic of
                // 5 bytes the payload starts at 7 for QoS 0 and at 9 otherwise.
                std::size_t payloadAt = 2 + topicLength + (qos > 0 ? 2 : 0);
                Publication publication{body.substr(2, topicLength), body.substr(payloadAt),
                                        (incoming.header & 0x01) != 0};
                {
                    // Recorded before the acknowledgement, in a scope of its own because reply()
                    // locks the same mutex.
                    std::lock_guard<std::mutex> guard(mutex_);
                    publications_.push_back(publication);
                }
                changed_.notify_all();
                std::string id = body.substr(2 + topicLength, 2);
                if (qos == 1) reply(fd, 0x40, id);
                // QoS 2 takes another round: the client answers this with a PUBREL, handled below.
                // The publication is already recorded by then.
                if (qos == 2) reply(fd, 0x50, id);
                break;
            }
            case kPubrel:
                reply(fd, 0x70, body.substr(0, 2));
                break;
            case kPingreq:
                reply(fd, 0xD0, "");
                break;
            case kDisconnect:
                return;
            default:
                break;
            }
        }
    }

    UniqueFd listener_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> levels_;
    std::vector<Publication> publications_;
    UniqueFd client_;  // the accepted 3.1.1 connection, for the test's publications
};

TEST(OlderBrokerTest, ABrokerOfMqtt311OnlyIsSpokenToInIt) {
    LogCapture log;
    Mqtt311Broker broker;
    ASSERT_NE(broker.port(), 0);
    BridgeStack stack;
    ASSERT_EQ(stack.failure(), "");
    mqtt::MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.id = "older";
    stack.startBridge(settings);

    // "online" goes out once the subscriptions are acknowledged, with the states behind it.
    ASSERT_TRUE(broker.waitForPublication("zelcor/older/availability", "online", 10s)) << log.text();
    // Exactly two attempts: the refused MQTT 5 one and the accepted 3.1.1 one. A further reconnect
    // would add an entry.
    EXPECT_EQ(broker.connectLevels(), (std::vector<int>{5, 4}));
    EXPECT_EQ(log.count("MQTT bridge: mqtt://127.0.0.1:" + std::to_string(broker.port()) +
                        " speaks MQTT 3.1.1 only; connecting with it"),
              1)
        << log.text();
    ASSERT_TRUE(broker.waitForPublication("zelcor/older/contrast", "22", 5s));
    bool discoveryRetained = false;
    for (const Publication& publication : broker.publications()) {
        if (publication.topic == "homeassistant/number/older/contrast/config") {
            discoveryRetained = publication.retained;
        }
    }
    EXPECT_TRUE(discoveryRetained);

    // A command comes back the other way.
    ASSERT_TRUE(broker.publish("zelcor/older/contrast/set", "41"));
    EXPECT_TRUE(waitUntil([&] { return stack.module.module->state().contrast == 41; }));
    // Differs from the "22" awaited above, so that earlier publication cannot satisfy this wait.
    EXPECT_TRUE(broker.waitForPublication("zelcor/older/contrast", "41", 5s));
    stack.stopBridge();
    // The broker ignores any will in the CONNECT, so "offline" can only be a publication the
    // bridge sent itself.
    EXPECT_TRUE(broker.waitForPublication("zelcor/older/availability", "offline", 5s)) << log.text();
}

}  // namespace
}  // namespace zel::test
