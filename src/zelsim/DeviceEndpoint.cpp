/*
 * Plays a hidraw device with sysfs entries and a Unix socket. appear writes the entries and then
 * opens the listening node, serve passes packets from the connections to onReport, sendToAll
 * offers a report to each connection, and disappear takes everything down. generation_ rises when
 * the set of descriptors changes, so a poll list built earlier can be recognised as outdated. The
 * place of the last successful appearance stays in hidrawName_ and usbPort_ as the default for the
 * next one.
 */
#include "zelsim/DeviceEndpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hid/HidRoot.h"
#include "zelsim/ListeningSocket.h"
#include "zelsim/ModuleIdentity.h"

namespace zel::sim {
namespace {

// recv cuts a longer packet off at this size and discards the rest.
constexpr std::size_t kLongestPacket = 4096;

}  // namespace

DeviceEndpoint::DeviceEndpoint(std::string root, unsigned slot, std::chrono::microseconds latency)
    : DeviceFace(latency),
      root_(std::move(root)),
      slot_(slot),
      hidrawName_(slotInterface(slot).hidrawName),
      usbPort_(slotInterface(slot).usbPort) {}

DeviceEndpoint::~DeviceEndpoint() { disappear(); }

std::string DeviceEndpoint::devicePath() const { return pathUnderRoot(root_, "/dev/" + hidrawName_); }

bool DeviceEndpoint::appear(Mode mode, std::string& why) { return appear(mode, PlugPlace{}, why); }

bool DeviceEndpoint::appear(Mode mode, const PlugPlace& place, std::string& why) {
    if (present_) return false;
    // The new number is kept only on success, so a failed attempt does not use one up.
    SysfsHidInterface interface = moduleInterface(mode, sequence_ + 1, slot_);
    interface.hidrawName = place.node ? "hidraw" + std::to_string(*place.node) : hidrawName_;
    interface.usbPort = place.usbPort.value_or(usbPort_);
    const std::string node = pathUnderRoot(root_, "/dev/" + interface.hidrawName);
    // Before any entry is written: another module's entries must stay as they are.
    if (socketAnswers(node, SOCK_SEQPACKET)) {
        why = node + " is in use by another module";
        return false;
    }
    if (!writeSysfsHidInterface(root_, interface, &why)) {
        // A failed write may have left some entries behind.
        removeSysfsHidInterface(root_, interface);
        return false;
    }
    // Handed to listenAppearing so that they are in force before the node gets its name; unset
    // leaves the mode the socket was created with.
    std::optional<unsigned> permissions;
    if (place.unreadable) permissions = 0;
    listener_ = listenAppearing(node, SOCK_SEQPACKET, permissions, why);
    if (!listener_.valid()) {
        removeSysfsHidInterface(root_, interface);
        return false;
    }
    // State changes only from here on, so a failed attempt leaves the previous place intact.
    // devicePath is built from hidrawName_, and closeListener needs it to unlink the right node.
    interface_ = std::move(interface);
    hidrawName_ = interface_.hidrawName;
    usbPort_ = interface_.usbPort;
    ++sequence_;
    present_ = true;
    ++generation_;
    return true;
}

bool DeviceEndpoint::setNodePermissions(unsigned permissions, std::string& why) {
    if (!present_) {
        why = "unplugged";
        return false;
    }
    if (::chmod(devicePath().c_str(), permissions) != 0) {
        why = "cannot change the permissions of " + devicePath();
        return false;
    }
    return true;
}

void DeviceEndpoint::disappear() {
    // Without this check an absent endpoint would unlink devicePath, where another module may have
    // appeared since.
    if (!present_) return;
    removeSysfsHidInterface(root_, interface_);
    closeListener();
    connections_.clear();
    dropQueued();
    present_ = false;
    ++generation_;
}

void DeviceEndpoint::closeListener() {
    listener_.reset();
    ::unlink(devicePath().c_str());
}

// Connections that completed their connect() are taken before any report goes
// out, so an opener never misses a report sent after its open returned.
void DeviceEndpoint::acceptConnections() {
    while (listener_.valid()) {
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        connections_.emplace_back(fd);
        ++generation_;
    }
}

// Every input report goes to every open connection, as each hidraw reader gets
// its own copy. A reader that does not keep up loses reports, as with hidraw.
bool DeviceEndpoint::sendToAll(const Bytes& report) {
    if (!present_) return false;
    acceptConnections();
    for (auto it = connections_.begin(); it != connections_.end();) {
        // MSG_DONTWAIT keeps one slow reader from holding up the others.
        ssize_t count = ::send(it->get(), report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        bool full = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        bool gone = count < 0 && !full && errno != EINTR;
        // Counted per connection: one report that finds two full readers adds 2.
        if (full) ++overflowed_;
        if (gone) ++generation_;
        it = gone ? connections_.erase(it) : std::next(it);
    }
    return true;
}

void DeviceEndpoint::addPollEntries(std::vector<pollfd>& entries) const {
    if (listener_.valid()) entries.push_back({listener_.get(), POLLIN, 0});
    for (const UniqueFd& connection : connections_) entries.push_back({connection.get(), POLLIN, 0});
}

void DeviceEndpoint::serve(std::span<const pollfd> entries, const std::function<void(const Bytes&)>& onReport) {
    std::size_t index = 0;
    // The listener's entry exists only while listening, so the index moves past it only then.
    // Connections accepted here have no entry yet and are read after a later poll.
    if (listener_.valid() && index < entries.size() && entries[index++].revents != 0) acceptConnections();
    // Ended connections are collected and closed together after the loop, so generation_ rises
    // once for them all.
    std::vector<int> ended;
    for (; index < entries.size(); ++index) {
        if (entries[index].revents != 0 && !readConnection(entries[index].fd, onReport)) {
            ended.push_back(entries[index].fd);
        }
    }
    std::size_t erased = std::erase_if(connections_, [&ended](const UniqueFd& connection) {
        return std::find(ended.begin(), ended.end(), connection.get()) != ended.end();
    });
    if (erased != 0) ++generation_;
}

// Reads what one connection has; false when it has ended.
bool DeviceEndpoint::readConnection(int fd, const std::function<void(const Bytes&)>& onReport) {
    Bytes packet(kLongestPacket);
    for (;;) {
        ssize_t count = ::recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
        if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (count == 0) return false;
        // One recv takes one packet, so packet borders are report borders and each call gets a
        // single report.
        onReport(Bytes(packet.begin(), packet.begin() + count));
    }
}

}  // namespace zel::sim
