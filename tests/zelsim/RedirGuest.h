#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/UniqueFd.h"

struct usbredirparser;

namespace zel::test {

// The virtual machine's side of a USB redirection, as its usb-redir device
// plays it: listens on a Unix socket, takes the device's announcements and
// sends control and interrupt transfers. Single-threaded: every wait pumps the
// connection itself.
class RedirGuest {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit RedirGuest(std::string socketPath);
    ~RedirGuest();
    RedirGuest(const RedirGuest&) = delete;
    RedirGuest& operator=(const RedirGuest&) = delete;

    bool listening() const { return listener_.valid(); }
    // Takes the device's connection (it may have connected already).
    bool accept(std::chrono::milliseconds timeout);
    // The other side sees the connection end.
    void hangUp();

    struct Connected {
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint8_t speed = 0;
        std::uint8_t interfaceClass = 0;
        std::uint8_t interfaceCount = 0;
        std::vector<std::uint8_t> interruptEndpoints;  // in ep_info
        std::map<std::uint8_t, std::uint16_t> maxPacketSizes;
        std::map<std::uint8_t, std::uint8_t> intervals;
    };
    struct ControlReply {
        std::uint8_t status = 0xFF;
        Bytes data;
    };
    struct InterruptReply {
        std::uint8_t status = 0xFF;
        std::uint16_t length = 0;
    };

    // Waits until the device has announced itself (again), as often as `count` says.
    bool waitForConnects(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForDisconnects(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    const std::vector<Connected>& connects() const { return connects_; }
    std::size_t disconnects() const { return disconnects_; }
    bool peerHas(int capability);

    std::optional<ControlReply> control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                        std::uint16_t index, std::uint16_t length, const Bytes& data = {});
    std::optional<Bytes> descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length = 255,
                                    std::uint8_t requestType = 0x80);
    // The reply of an interrupt OUT transfer; nothing when none came in `timeout`.
    std::optional<InterruptReply> interruptOut(std::uint8_t endpoint, const Bytes& data,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<std::uint8_t> startInterruptReceiving(std::uint8_t endpoint);
    bool waitForInput(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    const std::vector<Bytes>& inputs() const { return inputs_; }
    bool closedByPeer() const { return peerClosed_; }

private:
    struct ParserDeleter {
        void operator()(usbredirparser* parser) const;
    };

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void install(usbredirparser& parser);

    UniqueFd listener_;
    std::string path_;
    UniqueFd connection_;
    std::unique_ptr<usbredirparser, ParserDeleter> parser_;
    bool helloReceived_ = false;
    bool peerClosed_ = false;
    Connected pending_;  // interface and endpoint info, until the connect
    std::vector<Connected> connects_;
    std::size_t disconnects_ = 0;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, ControlReply> controlReplies_;
    std::map<std::uint64_t, InterruptReply> interruptReplies_;
    std::map<std::uint64_t, std::uint8_t> receivingStatus_;
    std::vector<Bytes> inputs_;
};

}  // namespace zel::test
