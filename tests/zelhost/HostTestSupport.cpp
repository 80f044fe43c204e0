/*
 * Runs zelsim and zelhost as child processes for the tests, and reads from the kernel how much a
 * server has yet to send. A ModelProcess supplies the root that plainService hands to zelhost in
 * ZELCOR_HID_ROOT, so a test creates the model first and checks its failure(). Next comes
 * waitForPort, whose result waitUntilAttached needs. Timeouts show up as return values: 0, false
 * or an empty string.
 */
#include "zelhost/HostTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zel::test {

std::optional<long> serverSendQueue(std::uint16_t serverPort, std::uint16_t clientPort) {
    char local[32];
    char remote[32];
    // /proc/net/tcp writes addresses as the raw 32-bit value in hexadecimal:
    // 127.0.0.1 is 0100007F on a little-endian machine.
    std::uint32_t address = htonl(INADDR_LOOPBACK);
    // The port is printed in host order, so 10000 on loopback reads "0100007F:2710". The table
    // lists both ends of a loopback connection; taking the server's port as the local one picks
    // its end.
    std::snprintf(local, sizeof local, "%08X:%04X", address, serverPort);
    std::snprintf(remote, sizeof remote, "%08X:%04X", address, clientPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, queues;
        fields >> slot >> localField >> remoteField >> state >> queues;
        if (localField == local && remoteField == remote) {
            // The field holds the send queue, a colon and the receive queue in hexadecimal:
            // "0000001A:00000000" gives 26.
            return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    return std::nullopt;
}

ModelProcess::ModelProcess(const std::string& mode) : ModelProcess(mode, "", 0) {}

ModelProcess::ModelProcess(const ModelProcess& first, unsigned slot) : ModelProcess("keyboard", first.root_, slot) {}

// dir_ is declared before root_, so it already exists when root_ is initialised from it;
// reordering the members would break that.
ModelProcess::ModelProcess(const std::string& mode, const std::string& sharedRoot, unsigned slot)
    : root_(sharedRoot.empty() ? dir_.file("root") : sharedRoot) {
    process_ = std::make_unique<ChildProcess>(
        programPath("zelsim"),
        std::vector<std::string>{"--root", root_, "--mode", mode, "--slot", std::to_string(slot)});
    if (!process_->started()) {
        failure_ = "zelsim did not start: " + process_->error();
        return;
    }
    // Connecting waits for this line, since the control socket may not exist sooner. An early
    // return leaves control_ null, which control() answers with "".
    if (!process_->waitForLine("zelsim ready: ", 15s)) {
        failure_ = "zelsim did not get ready: " + process_->output();
        return;
    }
    // Slot 0 uses "/control" and slot 1 "/control1", so models under one root keep separate
    // sockets.
    control_ = std::make_unique<sim::ControlClient>(root_ + (slot == 0 ? "/control" : "/control" + std::to_string(slot)));
    if (!control_->connected()) failure_ = "the model's control socket did not answer";
}

std::string ModelProcess::control(const std::string& command) {
    if (!control_) return "";
    return control_->request(command).value_or("");
}

std::vector<std::string> headlessEnvironment() {
    return {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZELHOST_TRAY_REPORT"};
}

HostProcess::HostProcess(std::vector<std::string> arguments, std::vector<std::string> environment)
    : process_(programPath("zelhost"), arguments, environment) {}

std::unique_ptr<HostProcess> HostProcess::plainService(const std::string& hidRoot,
                                                       std::vector<std::string> moreArguments) {
    std::vector<std::string> arguments = {"--no-tray", "--port", "0"};
    arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
    std::vector<std::string> environment = headlessEnvironment();
    environment.push_back("ZELCOR_HID_ROOT=" + hidRoot);
    return std::make_unique<HostProcess>(arguments, environment);
}

std::uint16_t HostProcess::waitForPort(std::chrono::milliseconds limit) {
    const std::string prefix = "Server socket started: ";
    std::optional<std::string> line = process_.waitForLine(prefix, limit);
    if (!line) return 0;
    return static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
}

bool HostProcess::waitUntilAttached(std::uint16_t port, std::chrono::milliseconds limit) {
    {
        // The inner block ends the probe's connection before the wait; while it stayed open, the
        // collector would have no client to delete and the wait would run to its limit.
        LineClient probe(port);
        if (!probe.connected()) return false;
    }
    return process_.waitForLine("   Garbage: deleting client ", limit).has_value();
}

}  // namespace zel::test
