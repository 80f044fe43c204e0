#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hid/UniqueFd.h"
#include "zelsim/DeviceFace.h"
#include "zelsim/UsbDescriptors.h"

struct usbredirparser;
struct usb_redir_control_packet_header;

namespace zel::sim {

// The module as a full-speed USB HID device on the device side of a USB
// redirection (the usbredir protocol), for a virtual machine whose usb-redir
// device listens on a Unix socket: a guest kernel enumerates it and its own
// drivers carry the reports. Plugging in and out are a device connect and
// disconnect on the one connection. Answers leave the modelled latency after
// their request. Not thread-safe; its owner serialises the calls.
class UsbRedirEndpoint final : public DeviceFace {
public:
    // The first appearance waits up to `connectLimit` for the other side to
    // listen, as the virtual machine may still be starting.
    UsbRedirEndpoint(std::string socketPath, UsbShape shape, std::chrono::microseconds latency,
                     std::chrono::milliseconds connectLimit);
    ~UsbRedirEndpoint() override;
    UsbRedirEndpoint(const UsbRedirEndpoint&) = delete;
    UsbRedirEndpoint& operator=(const UsbRedirEndpoint&) = delete;

    std::string devicePath() const override { return socketPath_; }
    bool present() const override { return present_; }
    // Connects first when the connection is not up (after a lost one: one try).
    // The place does not apply: the guest's kernel names the node and the port.
    bool appear(Mode mode, const PlugPlace& place, std::string& why) override;
    bool setNodePermissions(unsigned permissions, std::string& why) override;
    void disappear() override;
    // To the interrupt IN endpoint, once the other side receives from it;
    // before that the report is lost, as nobody has the device open.
    bool sendToAll(const Bytes& report) override;

    void addPollEntries(std::vector<pollfd>& entries) const override;
    std::uint64_t generation() const override { return generation_; }
    void serve(std::span<const pollfd> entries, const std::function<void(const Bytes&)>& onReport) override;
    std::size_t overflowed() const override { return 0; }
    bool setLyingDescriptor(bool lying) override;

private:
    struct ParserDeleter {
        void operator()(usbredirparser* parser) const;
    };

    bool connect(std::chrono::milliseconds patience, std::string& why);
    void closeConnection(const std::string& why);
    void flush();
    void announce();

    // The parser's callbacks, through its private pointer.
    static UsbRedirEndpoint& self(void* priv) { return *static_cast<UsbRedirEndpoint*>(priv); }
    static int readFrom(void* priv, std::uint8_t* data, int count);
    static int writeTo(void* priv, std::uint8_t* data, int count);
    static void log(void* priv, int level, const char* message);
    void installCallbacks(usbredirparser& parser);

    void onHello();
    void onDisconnectAcknowledged();
    void onControl(std::uint64_t id, const usb_redir_control_packet_header& header, const Bytes& data);
    void onInterruptOut(std::uint64_t id, std::uint8_t endpoint, const Bytes& data);
    // Hands an output report to the model; false when the module vanishes with
    // it, so that its transfer is never completed.
    bool deliver(const Bytes& report);
    Bytes inputReportFor(std::uint8_t id, std::uint16_t length) const;

    const std::string socketPath_;
    const std::chrono::milliseconds connectLimit_;
    UsbShape shape_;        // as the next appearance will show it
    UsbShape shownShape_;   // as the present appearance shows it
    Mode mode_ = Mode::Keyboard;
    bool connectedOnce_ = false;
    bool present_ = false;           // plugged in, as the control side sees it
    bool announced_ = false;         // the other side has been told of the device
    bool awaitingAck_ = false;       // a disconnect is not yet acknowledged
    bool helloReceived_ = false;
    bool peerClosed_ = false;
    bool interruptStarted_ = false;  // the other side receives from the IN endpoint
    bool reading_ = false;           // inside the parser's reading and its callbacks
    std::uint8_t configuration_ = 0;
    std::uint64_t nextInterruptId_ = 0;
    std::map<std::uint8_t, Bytes> lastInputs_;  // by report id, for GET_REPORT
    UniqueFd socket_;
    std::unique_ptr<usbredirparser, ParserDeleter> parser_;
    const std::function<void(const Bytes&)>* onReport_ = nullptr;  // while serving
    std::uint64_t generation_ = 0;
};

// The module presented as a USB device to a virtual machine whose usb-redir
// device listens on the Unix socket `socketPath`.
struct UsbRedirTarget {
    std::string socketPath;
    bool outEndpoint = true;  // without it, the kernel writes with SET_REPORT
    // How long the start waits for the socket to take the connection, as the
    // virtual machine may still be starting.
    std::chrono::milliseconds connectLimit{10000};
};

// The face maker of ModuleHost for such a device.
std::function<std::unique_ptr<DeviceFace>(std::chrono::microseconds)> usbRedirFace(const UsbRedirTarget& target);

}  // namespace zel::sim
