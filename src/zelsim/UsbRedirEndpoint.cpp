/*
 * Presents the module as a USB device to a virtual machine, speaking the usbredir protocol over a
 * Unix stream socket that it connects to as a client. appear opens the connection if there is none
 * and announces the device once the other side has said hello; serve then feeds arriving data to
 * the parser, whose callbacks pass output reports on and queue the answers. sendToAll carries
 * input reports the other way. The flags for presence, announcement, hello, pending
 * acknowledgement and interrupt polling decide what may be sent. Any write can end the connection
 * and free the parser, so code after a flush must not count on either.
 */
#include "zelsim/UsbRedirEndpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "report/ReportIds.h"

namespace zel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kVersion = "zelsim 1.0.0";
constexpr std::chrono::milliseconds kConnectRetry{50};
constexpr std::uint8_t kControlOut = 0x00;
constexpr std::uint8_t kControlIn = 0x80;
// Request types of the two report requests: class request to an interface, host to device (0x21)
// and device to host (0xA1).
constexpr std::uint8_t kClassInterfaceOut = 0x21;
constexpr std::uint8_t kClassInterfaceIn = 0xA1;

// Where the protocol keeps an endpoint in its per-endpoint tables.
int endpointIndex(std::uint8_t endpoint) { return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F); }

// Takes the error as a number so that a caller can save errno before other calls change it.
std::string systemMessage(int error) { return std::system_category().message(error); }

// The lines for the one who runs zelsim: the other side's refusals and our own
// view of the connection.
void say(const std::string& line) { std::fprintf(stderr, "zelsim: usbredir: %s\n", line.c_str()); }

// The parser hands packet data over to the callback, which must give it back through the library.
// Copying and freeing in one place lets the handlers work on an ordinary vector and return early
// without a leak.
Bytes takeData(usbredirparser* parser, std::uint8_t* data, int length) {
    Bytes bytes(data, data + std::max(length, 0));
    if (data != nullptr) usbredirparser_free_packet_data(parser, data);
    return bytes;
}

}  // namespace

void UsbRedirEndpoint::ParserDeleter::operator()(usbredirparser* parser) const { usbredirparser_destroy(parser); }

// Opens nothing yet; the first appear connects. shape_ is what the next plug will show,
// shownShape_ what the current device was plugged in with.
UsbRedirEndpoint::UsbRedirEndpoint(std::string socketPath, UsbShape shape, std::chrono::microseconds latency,
                                   std::chrono::milliseconds connectLimit)
    : DeviceFace(latency),
      socketPath_(std::move(socketPath)),
      connectLimit_(connectLimit),
      shape_(shape),
      shownShape_(shape) {}

// The disconnect has to be sent while the parser and socket still exist, hence this order. If that
// write fails, the connection is already closed and the second call does nothing. The empty reason
// keeps it silent.
UsbRedirEndpoint::~UsbRedirEndpoint() {
    disappear();
    closeConnection({});
}

// The target is captured by value, so the returned function may outlive the reference passed in.
std::function<std::unique_ptr<DeviceFace>(std::chrono::microseconds)> usbRedirFace(const UsbRedirTarget& target) {
    return [target](std::chrono::microseconds latency) -> std::unique_ptr<DeviceFace> {
        UsbShape shape;
        shape.outEndpoint = target.outEndpoint;
        return std::make_unique<UsbRedirEndpoint>(target.socketPath, shape, latency, target.connectLimit);
    };
}

// ---- the connection ----

bool UsbRedirEndpoint::connect(std::chrono::milliseconds patience, std::string& why) {
    // Tries until the socket accepts or the patience runs out, then sets up the parser and sends
    // the hello. On failure `why` holds the reason and no socket is kept.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path of exactly the array's size is refused too, as the terminating zero copied below
    // needs a place.
    if (socketPath_.size() >= sizeof address.sun_path) {
        why = "the socket path is too long: " + socketPath_;
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const auto deadline = Clock::now() + patience;
    for (;;) {
        // A new socket for each attempt, since POSIX leaves the state of a socket unspecified
        // after a failed connect.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            why = "socket: " + systemMessage(errno);
            return false;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            socket_ = std::move(fd);
            break;
        }
        const int failure = errno;
        // Not there yet, or not yet listening: the machine is still starting.
        bool worthWaiting = failure == ENOENT || failure == ECONNREFUSED;
        // Gives up when the next attempt would start after the deadline. With a patience of 0
        // there is still one attempt; with 10 s there are at most about 200.
        if (!worthWaiting || Clock::now() + kConnectRetry > deadline) {
            why = "cannot connect to " + socketPath_ + ": " + systemMessage(failure);
            return false;
        }
        std::this_thread::sleep_for(kConnectRetry);
    }
    // Made non-blocking only now, so that connect itself could finish or fail in one call.
    if (::fcntl(socket_.get(), F_SETFL, O_NONBLOCK) != 0) {
        why = "cannot make the connection non-blocking: " + systemMessage(errno);
        socket_.reset();
        return false;
    }
    parser_.reset(usbredirparser_create());
    if (!parser_) {
        why = "cannot create the usbredir parser";
        socket_.reset();
        return false;
    }
    // The callbacks must be in place before usbredirparser_init, which queues the hello and may
    // already log.
    installCallbacks(*parser_);
    // A capability takes effect only if both sides announce it. The disconnect acknowledgement
    // matters to disappear, the packet sizes to announce.
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_filter, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    // The usb_host flag says that this side holds the device and the other side uses it.
    usbredirparser_init(parser_.get(), kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    helloReceived_ = peerClosed_ = false;
    connectedOnce_ = true;
    // Raised on connecting and on closing alike, so a remembered value tells whether the
    // connection is still the same one.
    ++generation_;
    flush();
    // The flush may have met a write error and closed the connection, so success is read from the
    // socket and not assumed.
    if (!socket_.valid()) why = "the connection to " + socketPath_ + " failed at once";
    return socket_.valid();
}

// Ends the connection from any state; a second call returns at once. Presence goes with it, so the
// module stays away until the next appear, which connects anew.
void UsbRedirEndpoint::closeConnection(const std::string& why) {
    if (!socket_.valid()) return;
    if (!why.empty()) say(why + "; the module is unplugged until plugged in again");
    parser_.reset();
    socket_.reset();
    present_ = announced_ = awaitingAck_ = helloReceived_ = interruptStarted_ = false;
    dropQueued();
    ++generation_;
}

// Inside the parser's reading (its callbacks) nothing is written: a failed
// write would end the connection and free the parser under its own feet. The
// serving loop writes once the reading is over.
void UsbRedirEndpoint::flush() {
    // What the socket does not take now stays queued in the parser; addPollEntries then asks for
    // POLLOUT and serve calls again.
    if (reading_ || !parser_ || usbredirparser_has_data_to_write(parser_.get()) == 0) return;
    if (usbredirparser_do_write(parser_.get()) != 0) closeConnection("the connection failed while writing");
}

// Follows the parser's contract: a count of bytes, 0 for nothing at the moment, -1 for the end.
// recv reports a closed peer as 0, which must become -1 here or the parser would take it for a
// quiet line.
int UsbRedirEndpoint::readFrom(void* priv, std::uint8_t* data, int count) {
    UsbRedirEndpoint& endpoint = self(priv);
    ssize_t got = ::recv(endpoint.socket_.get(), data, static_cast<std::size_t>(count), MSG_DONTWAIT);
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    endpoint.peerClosed_ = true;
    return -1;
}

// MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end the
// process. A short count is fine: the parser keeps the rest.
int UsbRedirEndpoint::writeTo(void* priv, std::uint8_t* data, int count) {
    UsbRedirEndpoint& endpoint = self(priv);
    ssize_t sent = ::send(endpoint.socket_.get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// usbredir's levels grow with detail, so this lets errors and warnings through and drops info and
// debug lines.
void UsbRedirEndpoint::log(void*, int level, const char* message) {
    if (level <= usbredirparser_warning) say(message);
}

// Adds at most one entry, the one serve expects at index 0. POLLOUT is asked for only while data
// waits; otherwise a writable socket would wake poll without pause.
void UsbRedirEndpoint::addPollEntries(std::vector<pollfd>& entries) const {
    if (!socket_.valid()) return;
    short events = POLLIN;
    if (parser_ && usbredirparser_has_data_to_write(parser_.get()) > 0) events |= POLLOUT;
    entries.push_back({socket_.get(), events, 0});
}

// Handles the poll result for the entry made by addPollEntries. onReport is borrowed for the
// length of this call, and deliver reaches it through onReport_ while the parser runs the
// callbacks.
void UsbRedirEndpoint::serve(std::span<const pollfd> entries, const std::function<void(const Bytes&)>& onReport) {
    if (entries.empty() || !socket_.valid() || entries[0].revents == 0) return;
    onReport_ = &onReport;
    // Hang-up and error are read as well, since the read is what discovers the end and leads to
    // closeConnection.
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        reading_ = true;
        int result = usbredirparser_do_read(parser_.get());
        reading_ = false;
        // Only an I/O error ends the connection. After a parse error the parser skips to the next
        // packet and can go on.
        if (result == usbredirparser_read_io_error) {
            closeConnection(peerClosed_ ? "the other side closed the connection" : "the connection failed while reading");
        }
    }
    // Sends what the callbacks queued during the read, and also serves a plain POLLOUT. After a
    // close there is no parser and it does nothing.
    flush();
    onReport_ = nullptr;
}

// ---- presence ----

bool UsbRedirEndpoint::appear(Mode mode, const PlugPlace&, std::string& why) {
    // Already plugged in: refused, with `why` left untouched.
    if (present_) return false;
    // Only until the first successful connection is the machine given time to start; after that a
    // replug gets a single attempt, so it does not hold up the caller.
    if (!socket_.valid() && !connect(connectedOnce_ ? std::chrono::milliseconds(0) : connectLimit_, why)) {
        return false;
    }
    mode_ = mode;
    // Fixed for as long as this device is plugged in, so the endpoints announced and the
    // descriptors read later agree even if setLyingDescriptor is called in between.
    shownShape_ = shape_;
    configuration_ = 0;
    // GET_REPORT must not return reports of the device that was plugged in before.
    lastInputs_.clear();
    present_ = true;
    // On a new connection the hello is still to come, and after an unplug perhaps the
    // acknowledgement. In those cases onHello or onDisconnectAcknowledged makes the announcement.
    if (helloReceived_ && !awaitingAck_) announce();
    return true;
}

bool UsbRedirEndpoint::setNodePermissions(unsigned, std::string& why) {
    why = "the node belongs to the guest's kernel";
    return false;
}

// Changes shape_ alone; the device now plugged in keeps its descriptor until the next appear
// copies the shape.
bool UsbRedirEndpoint::setLyingDescriptor(bool lying) {
    shape_.lyingDescriptor = lying;
    return true;
}

// The interface and its endpoints first: the other side attaches the device
// only once it knows them.
void UsbRedirEndpoint::announce() {
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0x03;  // HID, no boot protocol
    usbredirparser_send_interface_info(parser_.get(), &interfaces);

    usb_redir_ep_info_header endpoints{};
    // Zero is the type for control endpoints, so unused entries have to be marked invalid
    // explicitly.
    std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
    for (std::uint8_t control : {kControlOut, kControlIn}) {
        // The tables hold 16 OUT endpoints followed by 16 IN endpoints: 0x00 goes to entry 0, 0x80
        // to 16, 0x02 to 2 and 0x81 to 17.
        endpoints.type[endpointIndex(control)] = usb_redir_type_control;
        endpoints.max_packet_size[endpointIndex(control)] = kControlPacketSize;
    }
    std::vector<std::uint8_t> interrupts{kInterruptInEndpoint};
    // The same condition as in usbConfigurationDescriptor; the guest would otherwise read of an
    // endpoint the other side was not told about.
    if (shownShape_.outEndpoint) interrupts.push_back(kInterruptOutEndpoint);
    for (std::uint8_t endpoint : interrupts) {
        endpoints.type[endpointIndex(endpoint)] = usb_redir_type_interrupt;
        endpoints.interval[endpointIndex(endpoint)] = kInterruptIntervalMs;
        endpoints.max_packet_size[endpointIndex(endpoint)] = kInterruptPacketSize;
    }
    usbredirparser_send_ep_info(parser_.get(), &endpoints);

    // Vendor, product and version repeat what usbDeviceDescriptor returns; the other side can
    // judge the device by them before reading any descriptor.
    usb_redir_device_connect_header device{};
    device.speed = usb_redir_speed_full;
    device.vendor_id = kModuleVendorId;
    device.product_id = mode_ == Mode::Keyboard ? kKeyboardProductId : kFlasherProductId;
    device.device_version_bcd = kDeviceVersionBcd;
    usbredirparser_send_device_connect(parser_.get(), &device);
    // Set before the flush: if the write fails, closeConnection clears the flag, and setting it
    // afterwards would claim a device on a dead connection.
    announced_ = true;
    flush();
}

// Unplugs the device but keeps the connection open for the next appear.
void UsbRedirEndpoint::disappear() {
    if (!present_) return;
    present_ = false;
    interruptStarted_ = false;
    dropQueued();
    // Plugged in but not yet announced: the other side knows of no device, so there is nothing to
    // take back.
    if (!announced_) return;
    announced_ = false;
    usbredirparser_send_device_disconnect(parser_.get());
    // Until the acknowledgement, what arrives was meant for the device that left.
    awaitingAck_ = usbredirparser_peer_has_cap(parser_.get(), usb_redir_cap_device_disconnect_ack) != 0;
    flush();
}

// Completes an appear that came before the hello. The device may also have been unplugged since,
// in which case nothing is announced.
void UsbRedirEndpoint::onHello() {
    helloReceived_ = true;
    if (present_ && !announced_ && !awaitingAck_) announce();
}

// Completes an appear that came while the acknowledgement of the previous unplug was outstanding,
// as in a quick mode switch.
void UsbRedirEndpoint::onDisconnectAcknowledged() {
    awaitingAck_ = false;
    if (present_ && !announced_ && helloReceived_) announce();
}

// ---- reports ----

bool UsbRedirEndpoint::sendToAll(const Bytes& report) {
    // False means not plugged in. A report that the guest is not yet polling for still counts as
    // sent, though it is merely remembered.
    if (!present_) return false;
    // The newest report under each id (its first byte) is kept for GET_REPORT, even when it cannot
    // go out on the interrupt endpoint.
    if (!report.empty()) lastInputs_[report[0]] = report;
    if (!announced_ || !interruptStarted_) return true;
    usb_redir_interrupt_packet_header header{};
    header.endpoint = kInterruptInEndpoint;
    header.status = usb_redir_success;
    header.length = static_cast<std::uint16_t>(report.size());
    // Packets sent unasked carry numbers counted here, unlike replies, which repeat the id of
    // their request. The cast is there because the C interface takes a non-const pointer.
    usbredirparser_send_interrupt_packet(parser_.get(), nextInterruptId_++, &header,
                                         const_cast<std::uint8_t*>(report.data()), static_cast<int>(report.size()));
    flush();
    return true;
}

// Hands an output report to the function given to serve; empty data is passed over. False tells
// onControl and onInterruptOut to return without an answer.
bool UsbRedirEndpoint::deliver(const Bytes& report) {
    if (onReport_ != nullptr && !report.empty()) (*onReport_)(report);
    return !vanishing();
}

UsbRedirEndpoint::Bytes UsbRedirEndpoint::inputReportFor(std::uint8_t id, std::uint16_t length) const {
    auto last = lastInputs_.find(id);
    Bytes report;
    if (last != lastInputs_.end()) {
        report = last->second;
    } else {
        // No report with this id has been sent since the plug: the answer is one of full length,
        // all zero after the id.
        report.assign(mode_ == Mode::Keyboard ? kKeyboardReportLength : kFlasherReportLength, 0);
        report[0] = id;
    }
    if (report.size() > length) report.resize(length);
    return report;
}

// Answers a request on the control endpoint. The two report requests are handled here, and the
// rest goes to standardRequestAnswer; no answer from there becomes a stall. The reply is only
// queued, and serve writes it after the reading.
void UsbRedirEndpoint::onControl(std::uint64_t id, const usb_redir_control_packet_header& request,
                                 const Bytes& data) {
    if (!announced_) return;  // for a device that has left
    usb_redir_control_packet_header reply = request;
    const UsbSetup setup{request.requesttype, request.request, request.value, request.index, request.length};
    const bool in = (request.endpoint & 0x80) != 0;
    const std::uint8_t reportType = static_cast<std::uint8_t>(request.value >> 8);
    const auto reportId = static_cast<std::uint8_t>(request.value & 0xFF);
    std::optional<Bytes> answer;
    // This is how output reports arrive when there is no OUT endpoint, but it is accepted with one
    // as well.
    if (setup.requestType == kClassInterfaceOut && setup.request == kHidSetReport &&
        reportType == kHidReportTypeOutput) {
        if (!deliver(data)) return;
        answer = Bytes{};
    } else if (setup.requestType == kClassInterfaceIn && setup.request == kHidGetReport &&
               reportType == kHidReportTypeInput) {
        answer = inputReportFor(reportId, setup.length);
    } else {
        answer = standardRequestAnswer(mode_, shownShape_, setup);
    }
    reply.status = answer ? usb_redir_success : usb_redir_stall;
    Bytes payload = in && answer ? *answer : Bytes{};
    // For IN the length is that of the data sent back; for OUT it is the number of bytes accepted,
    // with no data attached. A SET_REPORT of 64 bytes is answered with length 64 and no payload, a
    // stalled request with 0.
    reply.length = static_cast<std::uint16_t>(in ? payload.size() : (answer ? data.size() : 0));
    usbredirparser_send_control_packet(parser_.get(), id, &reply, payload.empty() ? nullptr : payload.data(),
                                       static_cast<int>(payload.size()));
}

// Takes an output report from the interrupt OUT endpoint and confirms it with the number of bytes
// taken. Any other endpoint, or this one when the shape leaves it out, is answered as invalid.
void UsbRedirEndpoint::onInterruptOut(std::uint64_t id, std::uint8_t endpoint, const Bytes& data) {
    if (!announced_) return;
    usb_redir_interrupt_packet_header reply{};
    reply.endpoint = endpoint;
    if (endpoint == kInterruptOutEndpoint && shownShape_.outEndpoint) {
        if (!deliver(data)) return;
        reply.status = usb_redir_success;
        reply.length = static_cast<std::uint16_t>(data.size());
    } else {
        reply.status = usb_redir_inval;
    }
    usbredirparser_send_interrupt_packet(parser_.get(), id, &reply, nullptr, 0);
}

// ---- the callbacks ----

// What the other side asks of a device the module does not have (isochronous
// and bulk endpoints, streams) is refused, never left unanswered.
void UsbRedirEndpoint::installCallbacks(usbredirparser& parser) {
    // The library hands this pointer back to each callback, and self turns it into the endpoint
    // again. The endpoint must therefore stay at its address while the parser lives.
    parser.priv = this;
    parser.log_func = &UsbRedirEndpoint::log;
    parser.read_func = &UsbRedirEndpoint::readFrom;
    parser.write_func = &UsbRedirEndpoint::writeTo;
    parser.hello_func = [](void* priv, usb_redir_hello_header*) { self(priv).onHello(); };
    parser.device_disconnect_ack_func = [](void* priv) { self(priv).onDisconnectAcknowledged(); };
    // A USB reset takes a device back to the unconfigured state, which is configuration 0.
    parser.reset_func = [](void* priv) { self(priv).configuration_ = 0; };
    // Configuration 0 (unconfigured) and 1 (the one in the descriptor) are accepted. For another
    // value the reply is a stall and names the configuration still in force.
    parser.set_configuration_func = [](void* priv, std::uint64_t id, usb_redir_set_configuration_header* header) {
        UsbRedirEndpoint& endpoint = self(priv);
        bool known = header->configuration <= 1;
        if (known) endpoint.configuration_ = header->configuration;
        usb_redir_configuration_status_header status{
            static_cast<std::uint8_t>(known ? usb_redir_success : usb_redir_stall), endpoint.configuration_};
        usbredirparser_send_configuration_status(endpoint.parser_.get(), id, &status);
    };
    parser.get_configuration_func = [](void* priv, std::uint64_t id) {
        UsbRedirEndpoint& endpoint = self(priv);
        usb_redir_configuration_status_header status{usb_redir_success, endpoint.configuration_};
        usbredirparser_send_configuration_status(endpoint.parser_.get(), id, &status);
    };
    // The descriptor has one interface without alternates, so 0/0 is the only valid choice and
    // nothing needs storing.
    parser.set_alt_setting_func = [](void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* header) {
        bool known = header->interface == 0 && header->alt == 0;
        usb_redir_alt_setting_status_header status{
            static_cast<std::uint8_t>(known ? usb_redir_success : usb_redir_stall), header->interface, 0};
        usbredirparser_send_alt_setting_status(self(priv).parser_.get(), id, &status);
    };
    parser.get_alt_setting_func = [](void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* header) {
        bool known = header->interface == 0;
        usb_redir_alt_setting_status_header status{
            static_cast<std::uint8_t>(known ? usb_redir_success : usb_redir_inval), header->interface, 0};
        usbredirparser_send_alt_setting_status(self(priv).parser_.get(), id, &status);
    };
    // From here on sendToAll really sends. Reports from before are not sent afterwards; the last
    // of each id can still be fetched with GET_REPORT.
    parser.start_interrupt_receiving_func = [](void* priv, std::uint64_t id,
                                               usb_redir_start_interrupt_receiving_header* header) {
        UsbRedirEndpoint& endpoint = self(priv);
        bool ours = header->endpoint == kInterruptInEndpoint;
        if (ours) endpoint.interruptStarted_ = true;
        usb_redir_interrupt_receiving_status_header status{
            static_cast<std::uint8_t>(ours ? usb_redir_success : usb_redir_inval), header->endpoint};
        usbredirparser_send_interrupt_receiving_status(endpoint.parser_.get(), id, &status);
    };
    // Stopping succeeds for any endpoint, since one that was not started is already in the wanted
    // state.
    parser.stop_interrupt_receiving_func = [](void* priv, std::uint64_t id,
                                              usb_redir_stop_interrupt_receiving_header* header) {
        UsbRedirEndpoint& endpoint = self(priv);
        if (header->endpoint == kInterruptInEndpoint) endpoint.interruptStarted_ = false;
        usb_redir_interrupt_receiving_status_header status{usb_redir_success, header->endpoint};
        usbredirparser_send_interrupt_receiving_status(endpoint.parser_.get(), id, &status);
    };
    parser.control_packet_func = [](void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                                    std::uint8_t* data, int length) {
        UsbRedirEndpoint& endpoint = self(priv);
        endpoint.onControl(id, *header, takeData(endpoint.parser_.get(), data, length));
    };
    parser.interrupt_packet_func = [](void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* header,
                                      std::uint8_t* data, int length) {
        UsbRedirEndpoint& endpoint = self(priv);
        endpoint.onInterruptOut(id, header->endpoint, takeData(endpoint.parser_.get(), data, length));
    };
    parser.bulk_packet_func = [](void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header,
                                 std::uint8_t* data, int length) {
        UsbRedirEndpoint& endpoint = self(priv);
        // The data is of no use, but the call is needed to free it.
        takeData(endpoint.parser_.get(), data, length);
        usb_redir_bulk_packet_header reply = *header;
        reply.status = usb_redir_stall;
        // The reply carries no data, so both halves of the copied length have to be cleared.
        reply.length = reply.length_high = 0;
        usbredirparser_send_bulk_packet(endpoint.parser_.get(), id, &reply, nullptr, 0);
    };
    // The data is freed and nothing else happens; the refusal is given when a stream is to be
    // started.
    parser.iso_packet_func = [](void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* data,
                                int length) { takeData(self(priv).parser_.get(), data, length); };
    parser.start_iso_stream_func = [](void* priv, std::uint64_t id, usb_redir_start_iso_stream_header* header) {
        usb_redir_iso_stream_status_header status{usb_redir_stall, header->endpoint};
        usbredirparser_send_iso_stream_status(self(priv).parser_.get(), id, &status);
    };
    parser.stop_iso_stream_func = [](void* priv, std::uint64_t id, usb_redir_stop_iso_stream_header* header) {
        usb_redir_iso_stream_status_header status{usb_redir_stall, header->endpoint};
        usbredirparser_send_iso_stream_status(self(priv).parser_.get(), id, &status);
    };
    parser.start_bulk_receiving_func = [](void* priv, std::uint64_t id,
                                          usb_redir_start_bulk_receiving_header* header) {
        usb_redir_bulk_receiving_status_header status{header->stream_id, header->endpoint, usb_redir_stall};
        usbredirparser_send_bulk_receiving_status(self(priv).parser_.get(), id, &status);
    };
    parser.stop_bulk_receiving_func = [](void* priv, std::uint64_t id,
                                         usb_redir_stop_bulk_receiving_header* header) {
        usb_redir_bulk_receiving_status_header status{header->stream_id, header->endpoint, usb_redir_stall};
        usbredirparser_send_bulk_receiving_status(self(priv).parser_.get(), id, &status);
    };
    // The status repeats the endpoints and the number of streams asked for, so that the other side
    // can match the refusal to its request.
    parser.alloc_bulk_streams_func = [](void* priv, std::uint64_t id, usb_redir_alloc_bulk_streams_header* header) {
        usb_redir_bulk_streams_status_header status{header->endpoints, header->no_streams, usb_redir_stall};
        usbredirparser_send_bulk_streams_status(self(priv).parser_.get(), id, &status);
    };
    parser.free_bulk_streams_func = [](void* priv, std::uint64_t id, usb_redir_free_bulk_streams_header* header) {
        usb_redir_bulk_streams_status_header status{header->endpoints, 0, usb_redir_stall};
        usbredirparser_send_bulk_streams_status(self(priv).parser_.get(), id, &status);
    };
    // Every answer leaves at once, so a cancelled packet has nothing left to cancel.
    parser.cancel_data_packet_func = [](void*, std::uint64_t) {};
    // Only reported: the module stays plugged in from its own point of view, and the connection
    // stays open.
    parser.filter_reject_func = [](void*) { say("the other side rejected the device by its filter"); };
    // The rules become the callback's property, allocated by the C library, so they are released
    // with free. The module does not apply them.
    parser.filter_filter_func = [](void*, usbredirfilter_rule* rules, int) { std::free(rules); };
}

}  // namespace zel::sim
