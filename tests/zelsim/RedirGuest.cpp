/*
 * Plays the guest end of a usbredir connection over a Unix socket, so that tests can talk to a
 * device exported by the peer. Requests are queued in the parser under a fresh id; pumpUntil()
 * moves the bytes, and the callbacks set by install() record what arrives in maps, lists and
 * counters that the waiting methods look at. There is no thread of its own: nothing is sent or
 * received except while pumpUntil() runs. accept() must have succeeded before a request is sent,
 * as the request methods use the parser without checking for it.
 */
#include "RedirGuest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The callbacks are lambdas without captures, as plain C function pointers require, so they reach
// their guest through the priv pointer that install() sets.
RedirGuest& self(void* priv) { return *static_cast<RedirGuest*>(priv); }

// Turns an index of the 32-entry endpoint table into an endpoint address by moving bit 4 to the
// direction bit 7: index 0x02 stays 0x02, and 0x11 becomes 0x81.
int endpointIndexOf(int index) { return ((index & 0x10) << 3) | (index & 0x0F); }

}  // namespace

void RedirGuest::ParserDeleter::operator()(usbredirparser* parser) const { usbredirparser_destroy(parser); }

// Does not throw when the socket cannot be set up; the listener then stays invalid, and a later
// accept() returns false.
RedirGuest::RedirGuest(std::string socketPath) : path_(std::move(socketPath)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit, so a path that fills sun_path exactly is
    // refused too.
    if (path_.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        return;
    }
    // Taken over only after bind and listen succeeded. The destructor relies on this: it does not
    // remove a path that this object failed to bind.
    listener_ = std::move(fd);
}

RedirGuest::~RedirGuest() {
    hangUp();
    if (listener_.valid()) ::unlink(path_.c_str());
}

// Ends the connection but keeps the listener, so accept() can be called again. Recorded connects,
// disconnects and inputs stay, and their counts run on over the next connection.
void RedirGuest::hangUp() {
    parser_.reset();
    connection_.reset();
}

// Succeeds once the peer's hello has arrived, not just when the socket is connected. The timeout
// applies to each of the two waits, so the call can take up to twice as long.
bool RedirGuest::accept(std::chrono::milliseconds timeout) {
    pollfd entry{listener_.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return false;
    connection_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection_.valid()) return false;
    parser_.reset(usbredirparser_create());
    // The callbacks have to be in place before usbredirparser_init(), which queues this side's
    // hello; pumpUntil() then sends it.
    install(*parser_);
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // A capability takes effect when both sides announce it. The endpoint callback reads
    // max_packet_size, which the peer fills in under the matching capability here.
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_filter, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    usbredirparser_init(parser_.get(), "zelsim test guest", caps, USB_REDIR_CAPS_SIZE, 0);
    // Clears what an earlier connection left behind; otherwise the wait below would end at once on
    // the old hello.
    helloReceived_ = peerClosed_ = false;
    return pumpUntil([this] { return helloReceived_; }, timeout);
}

// Gives a useful answer after accept(), since the peer's capabilities come with its hello. Without
// a parser it returns false.
bool RedirGuest::peerHas(int capability) {
    return parser_ && usbredirparser_peer_has_cap(parser_.get(), capability) != 0;
}

// Runs the connection until done() holds, and returns false on timeout, on a closed peer or
// without a connection. The condition is tested first, so one that already holds succeeds even
// after the peer has gone.
bool RedirGuest::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (!parser_ || peerClosed_) return false;
        // Queued requests must go out before the poll, which waits for input alone; the peer could
        // not answer a request still held here.
        if (usbredirparser_has_data_to_write(parser_.get()) > 0) usbredirparser_do_write(parser_.get());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{connection_.get(), POLLIN, 0};
        // An interrupted poll is not a failure: revents is still 0, the read is skipped, and the
        // next round computes the time left anew.
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        // Testing for any event, not just POLLIN, lets a hang-up reach the read callback, which
        // reports it as an error.
        if (entry.revents != 0 && usbredirparser_do_read(parser_.get()) == usbredirparser_read_io_error) {
            // Does not return at once, because packets read just before the close may have
            // fulfilled the condition; the loop tests that first.
            peerClosed_ = true;
        }
        // Sends what the parser queued while reading, such as the acknowledgement of a disconnect,
        // even if the condition now holds and the loop ends.
        if (parser_ && usbredirparser_has_data_to_write(parser_.get()) > 0) usbredirparser_do_write(parser_.get());
    }
    return true;
}

// The count is the total since this object was made, not the number of new connects. To wait for a
// second device, pass 2.
bool RedirGuest::waitForConnects(std::size_t count, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return connects_.size() >= count; }, timeout);
}

bool RedirGuest::waitForDisconnects(std::size_t count, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return disconnects_ >= count; }, timeout);
}

// Sends one control transfer and waits up to five seconds for its reply. An empty result means
// that no reply came; a transfer the device refused still returns a reply, with its status.
std::optional<RedirGuest::ControlReply> RedirGuest::control(std::uint8_t requestType, std::uint8_t request,
                                                            std::uint16_t value, std::uint16_t index,
                                                            std::uint16_t length, const Bytes& data) {
    usb_redir_control_packet_header header{};
    // The top bit of the request type gives the direction, and the endpoint must agree with it:
    // 0x80 for reading from the device, 0x00 for writing to it.
    header.endpoint = (requestType & 0x80) != 0 ? 0x80 : 0x00;
    header.request = request;
    header.requesttype = requestType;
    header.value = value;
    header.index = index;
    header.length = length;
    const std::uint64_t id = nextId_++;
    // The copy is needed because the send function takes a pointer to non-const data.
    Bytes payload = data;
    usbredirparser_send_control_packet(parser_.get(), id, &header, payload.empty() ? nullptr : payload.data(),
                                       static_cast<int>(payload.size()));
    // A device that leaves in the middle of the transfer never answers it.
    const std::size_t disconnects = disconnects_;
    pumpUntil([&] { return controlReplies_.count(id) != 0 || disconnects_ != disconnects; }, std::chrono::seconds(5));
    // Looks for the reply whatever ended the wait, so one that arrived together with a disconnect
    // is still returned.
    auto reply = controlReplies_.find(id);
    if (reply == controlReplies_.end()) return std::nullopt;
    return reply->second;
}

std::optional<RedirGuest::Bytes> RedirGuest::descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length,
                                                        std::uint8_t requestType) {
    // Request 0x06 is GET_DESCRIPTOR, with the type in the high byte of the value and the index in
    // the low one: type 2, index 0 gives 0x0200.
    auto reply = control(requestType, 0x06, static_cast<std::uint16_t>(type << 8 | index), 0, length);
    // The caller cannot tell a missing reply from a refused one here; both give an empty result.
    if (!reply || reply->status != usb_redir_success) return std::nullopt;
    return reply->data;
}

// The endpoint must be an OUT address. Packets with bit 0x80 set are recorded as input and not as
// replies, so the wait for one would run into the timeout.
std::optional<RedirGuest::InterruptReply> RedirGuest::interruptOut(std::uint8_t endpoint, const Bytes& data,
                                                                   std::chrono::milliseconds timeout) {
    usb_redir_interrupt_packet_header header{};
    header.endpoint = endpoint;
    header.length = static_cast<std::uint16_t>(data.size());
    const std::uint64_t id = nextId_++;
    Bytes payload = data;
    usbredirparser_send_interrupt_packet(parser_.get(), id, &header, payload.data(), static_cast<int>(payload.size()));
    if (!pumpUntil([&] { return interruptReplies_.count(id) != 0; }, timeout)) return std::nullopt;
    return interruptReplies_[id];
}

// Asks the peer to start polling an IN endpoint; its data then collects in inputs_. The result
// holds a status code, so having a value is not yet success: compare it with usb_redir_success.
std::optional<std::uint8_t> RedirGuest::startInterruptReceiving(std::uint8_t endpoint) {
    usb_redir_start_interrupt_receiving_header header{endpoint};
    const std::uint64_t id = nextId_++;
    usbredirparser_send_start_interrupt_receiving(parser_.get(), id, &header);
    if (!pumpUntil([&] { return receivingStatus_.count(id) != 0; }, std::chrono::seconds(5))) return std::nullopt;
    return receivingStatus_[id];
}

bool RedirGuest::waitForInput(std::size_t count, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return inputs_.size() >= count; }, timeout);
}

void RedirGuest::install(usbredirparser& parser) {
    parser.priv = this;
    parser.log_func = [](void*, int, const char*) {};
    // For the parser, 0 means that nothing is available now and a negative value is an error.
    // recv() returns 0 when the peer has closed, so that case must become -1, or pumpUntil() would
    // not notice the end.
    parser.read_func = [](void* priv, std::uint8_t* data, int count) -> int {
        ssize_t got = ::recv(self(priv).connection_.get(), data, static_cast<std::size_t>(count), MSG_DONTWAIT);
        if (got > 0) return static_cast<int>(got);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return -1;
    };
    parser.write_func = [](void* priv, std::uint8_t* data, int count) -> int {
        // MSG_NOSIGNAL turns writing to a closed peer into an error code; without it SIGPIPE would
        // by default end the test process.
        ssize_t sent = ::send(self(priv).connection_.get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<int>(sent);
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    };
    parser.hello_func = [](void* priv, usb_redir_hello_header*) { self(priv).helloReceived_ = true; };
    // A device is announced in several packets. Interfaces and endpoints come first and gather in
    // pending_, until the connect packet completes the entry. Of the classes, the first
    // interface's is kept.
    parser.interface_info_func = [](void* priv, usb_redir_interface_info_header* info) {
        self(priv).pending_.interfaceCount = static_cast<std::uint8_t>(info->interface_count);
        self(priv).pending_.interfaceClass = info->interface_class[0];
    };
    parser.ep_info_func = [](void* priv, usb_redir_ep_info_header* info) {
        Connected& pending = self(priv).pending_;
        // The list is appended to below, so a repeated announcement would otherwise list endpoints
        // twice; the maps simply overwrite.
        pending.interruptEndpoints.clear();
        for (int i = 0; i < 32; ++i) {
            if (info->type[i] == usb_redir_type_invalid) continue;
            auto endpoint = static_cast<std::uint8_t>(endpointIndexOf(i));
            pending.maxPacketSizes[endpoint] = info->max_packet_size[i];
            pending.intervals[endpoint] = info->interval[i];
            if (info->type[i] == usb_redir_type_interrupt) pending.interruptEndpoints.push_back(endpoint);
        }
    };
    parser.device_connect_func = [](void* priv, usb_redir_device_connect_header* device) {
        RedirGuest& guest = self(priv);
        guest.pending_.vendorId = device->vendor_id;
        guest.pending_.productId = device->product_id;
        guest.pending_.speed = device->speed;
        guest.connects_.push_back(guest.pending_);
        // Starts the next device from an empty record, so it does not inherit endpoints from this
        // one.
        guest.pending_ = {};
    };
    // The parser acknowledges the disconnect by itself.
    parser.device_disconnect_func = [](void* priv) { ++self(priv).disconnects_; };
    parser.control_packet_func = [](void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                                    std::uint8_t* data, int length) {
        RedirGuest& guest = self(priv);
        // A reply without data arrives with a null pointer and length 0, which gives an empty
        // vector.
        guest.controlReplies_[id] = {header->status, Bytes(data, data + std::max(length, 0))};
        // The packet data belongs to the callback, so it is released here once the bytes have been
        // copied.
        if (data != nullptr) usbredirparser_free_packet_data(guest.parser_.get(), data);
    };
    parser.interrupt_packet_func = [](void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* header,
                                      std::uint8_t* data, int length) {
        RedirGuest& guest = self(priv);
        // The direction bit separates two meanings: an IN packet carries data from the device,
        // while an OUT packet reports how an earlier interruptOut() ended, found by its id.
        if ((header->endpoint & 0x80) != 0) {
            guest.inputs_.emplace_back(data, data + std::max(length, 0));
        } else {
            guest.interruptReplies_[id] = {header->status, header->length};
        }
        if (data != nullptr) usbredirparser_free_packet_data(guest.parser_.get(), data);
    };
    parser.interrupt_receiving_status_func = [](void* priv, std::uint64_t id,
                                                usb_redir_interrupt_receiving_status_header* status) {
        self(priv).receivingStatus_[id] = status->status;
    };
    // Empty handlers give the parser something to call for packets whose content is of no interest
    // here.
    parser.configuration_status_func = [](void*, std::uint64_t, usb_redir_configuration_status_header*) {};
    parser.alt_setting_status_func = [](void*, std::uint64_t, usb_redir_alt_setting_status_header*) {};
    parser.iso_stream_status_func = [](void*, std::uint64_t, usb_redir_iso_stream_status_header*) {};
    parser.bulk_streams_status_func = [](void*, std::uint64_t, usb_redir_bulk_streams_status_header*) {};
    parser.bulk_receiving_status_func = [](void*, std::uint64_t, usb_redir_bulk_receiving_status_header*) {};
    parser.filter_reject_func = [](void*) {};
    // The rules are allocated with malloc and handed over to the callback, so they must be freed
    // even though they are not used.
    parser.filter_filter_func = [](void*, usbredirfilter_rule* rules, int) { std::free(rules); };
    parser.device_disconnect_ack_func = [](void*) {};
    // Bulk, iso and buffered bulk data is ignored, but these callbacks own it as well and would
    // leak it without the release.
    parser.bulk_packet_func = [](void* priv, std::uint64_t, usb_redir_bulk_packet_header*, std::uint8_t* data, int) {
        if (data != nullptr) usbredirparser_free_packet_data(self(priv).parser_.get(), data);
    };
    parser.iso_packet_func = [](void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* data, int) {
        if (data != nullptr) usbredirparser_free_packet_data(self(priv).parser_.get(), data);
    };
    parser.buffered_bulk_packet_func = [](void* priv, std::uint64_t, usb_redir_buffered_bulk_packet_header*,
                                          std::uint8_t* data, int) {
        if (data != nullptr) usbredirparser_free_packet_data(self(priv).parser_.get(), data);
    };
}

}  // namespace zel::test
