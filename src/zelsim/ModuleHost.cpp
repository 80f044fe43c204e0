#include "zelsim/ModuleHost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "device/ReportIds.h"
#include "hid/HidRoot.h"
#include "hid/SysfsLayout.h"
#include "hid/UniqueFd.h"
#include "runtime/WorkerThread.h"
#include "zelsim/ControlText.h"
#include "zelsim/ModuleIdentity.h"

namespace zel::sim {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHistoryLimit = 10000;
constexpr std::size_t kLongestPacket = 4096;
constexpr std::size_t kLongestRawReport = 256;
constexpr std::size_t kLongestPeek = 4096;
constexpr std::size_t kMostIrCodes = 22;
constexpr std::size_t kLongestControlLine = std::size_t{64} * 1024;

UniqueFd listenOn(const std::string& path, int type, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return UniqueFd();
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd probe(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (probe.valid() && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        error = path + " is in use by another module";
        return UniqueFd();
    }
    ::unlink(path.c_str());  // a socket left behind by an earlier run
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        const int failure = errno;
        error = "cannot listen on " + path + ": " + std::system_category().message(failure);
        return UniqueFd();
    }
    return fd;
}

void sendLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;  // the client went away
        sent += static_cast<std::size_t>(count);
    }
}

std::string stateJson(const ModuleState& state) {
    std::string json = std::string("{\"mode\":\"") + modeName(state.mode) + "\",\"rows\":[" +
                       jsonByteString(state.rows[0]) + "," + jsonByteString(state.rows[1]) + "]";
    json += ",\"leds\":" + std::to_string(state.leds);
    json += ",\"lcd_control\":" + std::to_string(state.lcdControl);
    json += ",\"backlight\":" + std::to_string(state.backlight);
    json += ",\"contrast\":" + std::to_string(state.contrast);
    json += ",\"relay\":" + std::to_string(state.relay);
    json += ",\"fonts\":[";
    for (std::size_t glyph = 0; glyph < state.fonts.size(); ++glyph) {
        json += glyph == 0 ? "[" : ",[";
        for (std::size_t row = 0; row < kFontRows; ++row) {
            if (row != 0) json += ',';
            json += std::to_string(state.fonts[glyph][row]);
        }
        json += "]";
    }
    return json + "]}";
}

}  // namespace

struct ModuleHost::Impl : WorkerThread {
    // An input report waiting for its moment (the modelled latency), or the mode
    // switch that follows the answers to an exit report.
    struct Outgoing {
        Clock::time_point due;
        Bytes report;
        std::optional<SwitchRequest> switchRequest;
        bool vanish = false;  // the module goes away at this moment
    };
    // A control "wait" whose reply is held back until its condition holds.
    struct HeldReply {
        Clock::time_point deadline;
        std::function<std::optional<std::string>()> ready;
    };
    struct ControlClient {
        UniqueFd fd;
        std::string input;
        std::optional<HeldReply> held;
    };

    Impl(std::string rootDirectory, Mode mode, std::uint32_t latencyUs, unsigned slotNumber)
        : root(std::move(rootDirectory)), latency(latencyUs), slot(slotNumber), model(mode) {}

    ~Impl() override { shutDown(); }

    // ---- set-up and tear-down (owner's thread) ----

    bool setUp(Mode mode) {
        std::error_code failure;
        createdRoot = fs::create_directories(root, failure);
        const std::string dev = pathUnderRoot(root, "/dev");
        createdDev = !failure && fs::create_directories(dev, failure);
        if (failure) {
            error = "cannot create " + dev + ": " + failure.message();
            return false;
        }
        wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake.valid()) {
            const int failure = errno;
            error = "eventfd: " + std::system_category().message(failure);
            return false;
        }
        controlListener = listenOn(controlPath(), SOCK_STREAM, error);
        if (!controlListener.valid() || !appear(mode, error)) return false;
        threaded = start();
        if (!threaded) error = "cannot start the module's thread";
        return threaded;
    }

    void shutDown() {
        stopping = true;
        if (wake.valid()) signalWake();
        stop(kStopLimitMs);
        threaded = false;
        runTasks();  // a caller that raced with the shut-down still gets its answer
        disappear();
        controlClients.clear();
        if (controlListener.valid()) {
            controlListener.reset();
            ::unlink(controlPath().c_str());
        }
        std::error_code ignored;
        if (createdDev) fs::remove(pathUnderRoot(root, "/dev"), ignored);  // only when empty
        if (createdRoot) fs::remove(root, ignored);
    }

    std::string devicePath() const { return pathUnderRoot(root, "/dev/" + slotInterface(slot).hidrawName); }
    std::string controlPath() const { return pathUnderRoot(root, controlName(slot)); }

    // ---- running code on the loop's thread ----

    template <typename Function>
    auto call(Function function) -> decltype(function()) {
        using Result = decltype(function());
        if (!threaded || loopOfThisThread == this) return function();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(function));
        std::future<Result> result = task->get_future();
        {
            std::lock_guard<std::mutex> guard(tasksMutex);
            tasks.emplace_back([task] { (*task)(); });
        }
        signalWake();
        return result.get();
    }

    void signalWake() {
        std::uint64_t one = 1;
        while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void runTasks() {
        std::deque<std::function<void()>> pending;
        {
            std::lock_guard<std::mutex> guard(tasksMutex);
            pending.swap(tasks);
        }
        for (auto& task : pending) task();
    }

    // ---- presence ----

    bool appear(Mode mode, std::string& why) {
        if (present) return false;
        model.restart(mode);
        deviceListener = listenOn(devicePath(), SOCK_SEQPACKET, why);
        if (!deviceListener.valid()) return false;
        interface = moduleInterface(mode, ++sequence, slot);
        if (!writeSysfsHidInterface(root, interface, &why)) {
            removeSysfsHidInterface(root, interface);
            deviceListener.reset();
            ::unlink(devicePath().c_str());
            return false;
        }
        present = true;
        publishPresence();
        return true;
    }

    // The kernel removes the interface's entries and ends every open file on it.
    void disappear() {
        if (!present) return;
        removeSysfsHidInterface(root, interface);
        deviceListener.reset();
        ::unlink(devicePath().c_str());
        connections.clear();
        outgoing.clear();
        unplugAt.reset();
        present = false;
        publishPresence();
    }

    void publishPresence() {
        std::lock_guard<std::mutex> guard(observedMutex);
        observedPresent = present;
        observedMode = model.mode();
        observedChanged.notify_all();
    }

    // ---- the device side ----

    // Connections that completed their connect() are taken before any report goes
    // out, so an opener never misses a report sent after its open returned.
    void acceptConnections() {
        while (deviceListener.valid()) {
            int fd = ::accept4(deviceListener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            connections.emplace_back(fd);
        }
    }

    // Every input report goes to every open connection, as each hidraw reader gets
    // its own copy. A reader that does not keep up loses reports, as with hidraw.
    bool sendToAll(const Bytes& report) {
        if (!present) return false;
        acceptConnections();
        for (auto it = connections.begin(); it != connections.end();) {
            ssize_t count = ::send(it->get(), report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            bool full = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            bool gone = count < 0 && !full && errno != EINTR;
            if (full) ++overflowed;
            it = gone ? connections.erase(it) : std::next(it);
        }
        return true;
    }

    // Reads what one connection has; false when it has ended.
    bool readConnection(int fd) {
        Bytes packet(kLongestPacket);
        for (;;) {
            ssize_t count = ::recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
            if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (count == 0) return false;
            receive(Bytes(packet.begin(), packet.begin() + count));
        }
    }

    void receive(const Bytes& report) {
        history.push_back(report);
        if (history.size() > kHistoryLimit) history.pop_front();
        Reaction reaction = model.handle(report);
        Clock::time_point due = Clock::now() + latency;
        bool vanishing = unplugAt && received + 1 >= *unplugAt;
        if (vanishing) {
            // Carried out but never answered: the module is gone before it could reply.
            unplugAt.reset();
            outgoing.clear();
            outgoing.push_back({Clock::now(), {}, std::nullopt, true});
        } else if (!muted) {  // reports after a vanish in the same read are cleared with it
            for (Bytes& answer : reaction.answers) outgoing.push_back({due, std::move(answer), std::nullopt});
        }
        if (reaction.switchRequest && !vanishing) outgoing.push_back({due, {}, reaction.switchRequest});
        std::lock_guard<std::mutex> guard(observedMutex);
        ++received;
        observedChanged.notify_all();
    }

    // ---- timers: answers due, the return after a switch, held replies ----

    void fireTimers() {
        Clock::time_point now = Clock::now();
        while (!outgoing.empty() && outgoing.front().due <= now) {
            Outgoing next = std::move(outgoing.front());
            outgoing.pop_front();
            if (!next.report.empty()) sendToAll(next.report);
            if (next.vanish) disappear();
            if (next.switchRequest) {
                disappear();
                comeBack = {now + std::chrono::milliseconds(next.switchRequest->delayMs), next.switchRequest->mode};
            }
        }
        if (comeBack && comeBack->first <= now) {
            Mode mode = comeBack->second;
            comeBack.reset();
            std::string ignored;  // the module simply stays away, as a failed enumeration would
            appear(mode, ignored);
        }
        for (ControlClient& client : controlClients) {
            if (!client.held) continue;
            std::optional<std::string> reply = client.held->ready();
            if (!reply && client.held->deadline <= now) reply = "error timeout";
            if (reply) {
                client.held.reset();
                sendLine(client.fd.get(), *reply);
                answerLines(client);  // lines that came in while the reply was held
            }
        }
    }

    std::optional<Clock::time_point> nextTimer() const {
        std::optional<Clock::time_point> next;
        auto consider = [&next](Clock::time_point when) {
            if (!next || when < *next) next = when;
        };
        if (!outgoing.empty()) consider(outgoing.front().due);
        if (comeBack) consider(comeBack->first);
        for (const ControlClient& client : controlClients) {
            if (client.held) consider(client.held->deadline);
        }
        return next;
    }

    // ---- the control side ----

    void acceptControlClients() {
        for (;;) {
            int fd = ::accept4(controlListener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            ControlClient client;
            client.fd.reset(fd);
            controlClients.push_back(std::move(client));
        }
    }

    // Reads and answers one client's complete lines; false when it has gone.
    bool serveControlClient(ControlClient& client) {
        char buffer[4096];
        ssize_t count = ::recv(client.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (count == 0) return false;
        client.input.append(buffer, static_cast<std::size_t>(count));
        answerLines(client);
        return client.input.size() <= kLongestControlLine;
    }

    // One reply per line, in order; a held reply holds the lines after it too.
    void answerLines(ControlClient& client) {
        std::size_t end;
        while (!client.held && (end = client.input.find('\n')) != std::string::npos) {
            std::string line = client.input.substr(0, end);
            client.input.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::optional<std::string> reply = command(line, &client);
            if (reply) sendLine(client.fd.get(), *reply);
        }
    }

    // Carries out one control line on the loop's thread. Nothing is returned when
    // the reply is held back (the waits), which only a socket client can ask for.
    std::optional<std::string> command(const std::string& line, ControlClient* client);

    // ---- the loop ----

    void run() override {
        loopOfThisThread = this;
        // Answers leave when their latency is up, not up to 50 us later as the
        // default timer slack of a thread would allow.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        while (running() && !stopping) {
            std::vector<pollfd> fds;
            fds.push_back({wake.get(), POLLIN, 0});
            fds.push_back({controlListener.get(), POLLIN, 0});
            for (const ControlClient& client : controlClients) fds.push_back({client.fd.get(), POLLIN, 0});
            const std::size_t firstDevice = fds.size();
            if (deviceListener.valid()) fds.push_back({deviceListener.get(), POLLIN, 0});
            for (const UniqueFd& connection : connections) fds.push_back({connection.get(), POLLIN, 0});

            timespec wait{};
            timespec* timeout = nullptr;
            if (std::optional<Clock::time_point> next = nextTimer()) {
                auto left = std::max(std::chrono::nanoseconds(0), *next - Clock::now());
                wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
                wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
                timeout = &wait;
            }
            if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) break;

            if (fds[0].revents != 0) {
                // Tasks may change the sets of descriptors: serve them, then poll afresh.
                std::uint64_t count = 0;
                while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
                }
                runTasks();
                fireTimers();
                continue;
            }
            serveDevice(fds, firstDevice);
            serveControl(fds);
            fireTimers();
        }
    }

    void serveDevice(const std::vector<pollfd>& fds, std::size_t first) {
        std::size_t index = first;
        if (deviceListener.valid() && fds[index++].revents != 0) acceptConnections();
        std::vector<int> ended;
        for (; index < fds.size(); ++index) {
            if (fds[index].revents != 0 && !readConnection(fds[index].fd)) ended.push_back(fds[index].fd);
        }
        std::erase_if(connections, [&ended](const UniqueFd& connection) {
            return std::find(ended.begin(), ended.end(), connection.get()) != ended.end();
        });
    }

    void serveControl(const std::vector<pollfd>& fds) {
        // The clients' entries follow the two fixed ones, in list order; commands may
        // change the device side, which was served before.
        std::size_t index = 2;
        for (auto it = controlClients.begin(); it != controlClients.end() && index < fds.size(); ++index) {
            bool alive = fds[index].revents == 0 || serveControlClient(*it);
            it = alive ? std::next(it) : controlClients.erase(it);
        }
        if (fds[1].revents != 0) acceptControlClients();
    }

    // ---- state ----

    const std::string root;
    const std::chrono::microseconds latency;
    const unsigned slot;
    std::string error;
    ModuleModel model;
    bool createdRoot = false;
    bool createdDev = false;

    bool present = false;
    std::uint32_t sequence = 0;
    SysfsHidInterface interface;
    bool muted = false;
    std::optional<std::size_t> unplugAt;  // the received count at which the module vanishes
    UniqueFd deviceListener;
    std::list<UniqueFd> connections;
    std::deque<Outgoing> outgoing;
    std::optional<std::pair<Clock::time_point, Mode>> comeBack;
    std::deque<Bytes> history;
    std::size_t overflowed = 0;  // input reports lost on a connection whose reader fell behind

    UniqueFd controlListener;
    std::list<ControlClient> controlClients;

    UniqueFd wake;
    std::atomic<bool> stopping{false};
    std::atomic<bool> threaded{false};
    // The host whose loop runs on the current thread: its calls run inline there.
    static thread_local const Impl* loopOfThisThread;
    std::mutex tasksMutex;
    std::deque<std::function<void()>> tasks;

    // What other threads may wait on.
    mutable std::mutex observedMutex;
    std::condition_variable observedChanged;
    std::size_t received = 0;
    bool observedPresent = false;
    Mode observedMode = Mode::Keyboard;
};

thread_local const ModuleHost::Impl* ModuleHost::Impl::loopOfThisThread = nullptr;

// ---- the control commands ----

namespace {

std::string okJson(const std::string& json) { return "ok " + json; }

}  // namespace

std::optional<std::string> ModuleHost::Impl::command(const std::string& line, ControlClient* client) {
    std::vector<std::string> words = splitWords(line);
    if (words.empty()) return "error empty command";
    const std::string& name = words[0];
    std::span<const std::string> arguments(words.begin() + 1, words.end());
    auto hexArguments = [&](std::size_t from) { return parseHexBytes(arguments.subspan(std::min(from, arguments.size()))); };

    auto sendInput = [&](const Bytes& report, bool keyboardOnly) -> std::string {
        if (!present) return "error unplugged";
        if (keyboardOnly && model.mode() != Mode::Keyboard) return "error not in keyboard mode";
        sendToAll(report);
        return "ok";
    };

    if (name == "key") {
        auto bytes = hexArguments(0);
        if (arguments.size() != 2 || !bytes || bytes->size() != 2) return "error usage: key K1 K2";
        Bytes report(kKeyboardReportLength, 0);
        report[0] = IN_REPORT_KEY;
        report[1] = (*bytes)[0];
        report[2] = (*bytes)[1];
        return sendInput(report, true);
    }
    if (name == "ir") {
        auto codes = hexArguments(0);
        if (!codes || codes->size() > kMostIrCodes) return "error usage: ir B1 B2 ... (at most 22 bytes)";
        Bytes report(kKeyboardReportLength, 0);
        report[0] = IN_REPORT_IR;
        report[1] = static_cast<std::uint8_t>(codes->size());
        std::copy(codes->begin(), codes->end(), report.begin() + 2);
        return sendInput(report, true);
    }
    if (name == "send") {
        auto bytes = hexArguments(0);
        if (!bytes || bytes->empty() || bytes->size() > kLongestRawReport) return "error usage: send HEXBYTES";
        return sendInput(*bytes, false);
    }
    if (name == "state" && arguments.empty()) return okJson(stateJson(model.state()));
    if (name == "peek" || name == "poke") {
        std::optional<Memory> memory = arguments.size() >= 2 ? memoryFromName(arguments[0]) : std::nullopt;
        std::optional<std::uint64_t> address = arguments.size() >= 2 ? parseHex(arguments[1]) : std::nullopt;
        if (!memory || !address) return "error usage: " + name + " flash|inte|exte ADDR " +
                                        (name == "peek" ? "LEN" : "HEXBYTES");
        if (name == "peek") {
            auto length = arguments.size() == 3 ? parseDecimal(arguments[2]) : std::nullopt;
            if (!length || *length > kLongestPeek) return "error usage: peek MEM ADDR LEN (LEN up to 4096)";
            auto bytes = model.peek(*memory, *address, *length);
            if (!bytes) return "error outside the memory";
            return okJson("\"" + hexBytes(*bytes) + "\"");
        }
        auto bytes = hexArguments(2);
        if (!bytes || bytes->empty()) return "error usage: poke MEM ADDR HEXBYTES";
        return model.poke(*memory, *address, *bytes) ? "ok" : "error outside the memory";
    }
    if (name == "history") {
        auto count = arguments.size() == 1 ? parseDecimal(arguments[0]) : std::nullopt;
        if (!count) return "error usage: history N";
        std::size_t first = history.size() - std::min<std::size_t>(*count, history.size());
        std::string json = "[";
        for (std::size_t i = first; i < history.size(); ++i) {
            json += (i == first ? "\"" : ",\"") + hexBytes(history[i]) + "\"";
        }
        return okJson(json + "]");
    }
    if (name == "mute" && arguments.size() == 1 && (arguments[0] == "on" || arguments[0] == "off")) {
        muted = arguments[0] == "on";
        return "ok";
    }
    if (name == "unplug" && arguments.empty()) {
        if (!present && !comeBack) return "error already unplugged";
        comeBack.reset();
        disappear();
        return "ok";
    }
    if (name == "unplug-after") {
        auto total = arguments.size() == 1 ? parseDecimal(arguments[0]) : std::nullopt;
        if (!total) return "error usage: unplug-after N";
        if (!present) return "error already unplugged";
        if (*total <= received) {
            disappear();
        } else {
            unplugAt = static_cast<std::size_t>(*total);
        }
        return "ok";
    }
    if (name == "plug" && arguments.empty()) {
        if (present) return "error already plugged";
        Mode mode = comeBack ? comeBack->second : model.mode();  // plugged in during a switch
        comeBack.reset();
        std::string why;
        return appear(mode, why) ? "ok" : "error " + why;
    }
    if (name == "switch") {
        std::optional<Mode> mode = arguments.size() == 1 ? modeFromName(arguments[0]) : std::nullopt;
        if (!mode) return "error usage: switch keyboard|flasher";
        comeBack.reset();
        disappear();
        std::string why;
        return appear(*mode, why) ? "ok" : "error " + why;
    }
    if (name == "received" && arguments.empty()) return okJson(std::to_string(received));
    if (name == "overflowed" && arguments.empty()) return okJson(std::to_string(overflowed));
    if (name == "wait" || name == "wait-present") {
        auto timeout = arguments.size() == 2 ? parseDecimal(arguments[1]) : std::nullopt;
        std::optional<std::uint64_t> total = name == "wait" && arguments.size() == 2 ? parseDecimal(arguments[0])
                                                                                     : std::nullopt;
        std::optional<Mode> mode = name == "wait-present" && arguments.size() == 2 ? modeFromName(arguments[0])
                                                                                   : std::nullopt;
        if (!timeout || (!total && !mode)) return "error usage: wait N MS, wait-present keyboard|flasher MS";
        if (client == nullptr) return "error wait only on the control socket";
        HeldReply held;
        held.deadline = Clock::now() + std::chrono::milliseconds(*timeout);
        if (total) {
            held.ready = [this, want = *total]() -> std::optional<std::string> {
                if (received < want) return std::nullopt;
                return okJson(std::to_string(received));
            };
        } else {
            held.ready = [this, want = *mode]() -> std::optional<std::string> {
                if (!present || model.mode() != want) return std::nullopt;
                return std::string("ok");
            };
        }
        if (std::optional<std::string> reply = held.ready()) return reply;
        client->held = std::move(held);
        return std::nullopt;
    }
    return "error unknown command: " + line;
}

// ---- ModuleHost ----

ModuleHost::ModuleHost(std::string root, Mode mode, std::uint32_t latencyUs, unsigned slot)
    : impl_(std::make_unique<Impl>(std::move(root), mode, latencyUs, slot)) {
    if (!impl_->setUp(mode) && impl_->error.empty()) impl_->error = "cannot present the module";
}

ModuleHost::~ModuleHost() = default;

bool ModuleHost::ok() const { return impl_->threaded; }
const std::string& ModuleHost::error() const { return impl_->error; }
const std::string& ModuleHost::root() const { return impl_->root; }
std::string ModuleHost::devicePath() const { return impl_->devicePath(); }
std::string ModuleHost::controlPath() const { return impl_->controlPath(); }

bool ModuleHost::sendKey(std::uint8_t key1, std::uint8_t key2) {
    return execute("key " + hexBytes(Bytes{key1}) + " " + hexBytes(Bytes{key2})) == "ok";
}

bool ModuleHost::sendIr(std::span<const std::uint8_t> codes) { return execute("ir " + hexBytes(codes)) == "ok"; }

bool ModuleHost::sendReport(std::span<const std::uint8_t> report) {
    return execute("send " + hexBytes(report)) == "ok";
}

ModuleState ModuleHost::state() {
    return impl_->call([this] { return impl_->model.state(); });
}

std::optional<std::vector<std::uint8_t>> ModuleHost::peek(Memory memory, std::size_t address, std::size_t length) {
    return impl_->call([&] { return impl_->model.peek(memory, address, length); });
}

bool ModuleHost::poke(Memory memory, std::size_t address, std::span<const std::uint8_t> bytes) {
    return impl_->call([&] { return impl_->model.poke(memory, address, bytes); });
}

std::vector<std::vector<std::uint8_t>> ModuleHost::history(std::size_t count) {
    return impl_->call([&] {
        const auto& history = impl_->history;
        auto first = history.end() - static_cast<std::ptrdiff_t>(std::min(count, history.size()));
        return std::vector<Bytes>(first, history.end());
    });
}

void ModuleHost::setMuted(bool muted) {
    impl_->call([&] { impl_->muted = muted; });
}

bool ModuleHost::unplug() { return execute("unplug") == "ok"; }

bool ModuleHost::unplugAfter(std::size_t total) { return execute("unplug-after " + std::to_string(total)) == "ok"; }
bool ModuleHost::plug() { return execute("plug") == "ok"; }
bool ModuleHost::switchMode(Mode mode) { return execute(std::string("switch ") + modeName(mode)) == "ok"; }

bool ModuleHost::present() {
    std::lock_guard<std::mutex> guard(impl_->observedMutex);
    return impl_->observedPresent;
}

Mode ModuleHost::mode() {
    std::lock_guard<std::mutex> guard(impl_->observedMutex);
    return impl_->observedMode;
}

std::size_t ModuleHost::reportsReceived() const {
    std::lock_guard<std::mutex> guard(impl_->observedMutex);
    return impl_->received;
}

bool ModuleHost::waitForReports(std::size_t total, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->observedMutex);
    return impl_->observedChanged.wait_for(lock, timeout, [&] { return impl_->received >= total; });
}

bool ModuleHost::waitForPresence(Mode mode, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->observedMutex);
    return impl_->observedChanged.wait_for(
        lock, timeout, [&] { return impl_->observedPresent && impl_->observedMode == mode; });
}

std::string ModuleHost::execute(const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    // The waits block the caller, never the module's thread.
    if (words.size() == 3 && words[0] == "wait") {
        auto total = parseDecimal(words[1]);
        auto timeout = parseDecimal(words[2]);
        if (total && timeout) {
            if (!waitForReports(*total, std::chrono::milliseconds(*timeout))) return "error timeout";
            return "ok " + std::to_string(reportsReceived());
        }
    }
    if (words.size() == 3 && words[0] == "wait-present") {
        auto mode = modeFromName(words[1]);
        auto timeout = parseDecimal(words[2]);
        if (mode && timeout) {
            return waitForPresence(*mode, std::chrono::milliseconds(*timeout)) ? "ok" : "error timeout";
        }
    }
    return impl_->call([&] { return impl_->command(line, nullptr).value_or("error held reply"); });
}

}  // namespace zel::sim
