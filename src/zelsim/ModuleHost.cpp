/*
 * Runs one simulated module by joining a model, which decides how reports are answered, to a
 * device face, which carries them, and to a control socket. A worker thread polls these and an
 * eventfd, passes incoming reports to receive(), and lets answers and returns from a mode switch
 * happen when they fall due. Calls from other threads work on the same model and face under one
 * mutex; calls such as plug and unplug go through changing(), which also wakes the loop so that it
 * polls anew. The public class forwards to Impl and turns its refusals into booleans.
 */
#include "zelsim/ModuleHost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "hid/HidRoot.h"
#include "hid/UniqueFd.h"
#include "runtime/ThreadName.h"
#include "runtime/WorkerThread.h"
#include "zelsim/ControlProtocol.h"
#include "zelsim/ControlServer.h"
#include "zelsim/DeviceEndpoint.h"
#include "zelsim/ModuleIdentity.h"

namespace zel::sim {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHistoryLimit = 10000;

std::unique_ptr<DeviceFace> makeFace(const std::string& root, unsigned slot, std::chrono::microseconds latency,
                                     const FaceMaker& maker) {
    if (maker) return maker(latency);
    return std::make_unique<DeviceEndpoint>(root, slot, latency);
}

// An empty candidate changes nothing, and an empty `next` takes the first candidate that comes.
// With `next` at 30 ms and a candidate at 10 ms, 10 ms wins.
void keepEarliest(std::optional<Clock::time_point>& next, std::optional<Clock::time_point> candidate) {
    if (candidate && (!next || *candidate < *next)) next = candidate;
}

}  // namespace

// One lock guards the model and the device face. The loop takes it to serve
// the device side and its timers; every call from outside takes it for the
// whole call. The control socket is served by the loop without the lock: its
// commands come back in through the calls, like any other caller's.
struct ModuleHost::Impl final : WorkerThread, ControlledModule {
    // Members are built in the order of their declaration: `root` has to come before the endpoint
    // and the control path that read it, and `protocol` before `control`, which is handed it.
    Impl(std::string rootDirectory, Mode mode, std::uint32_t latencyUs, unsigned slot,
         const FaceMaker& maker)
        : root(std::move(rootDirectory)),
          slot(slot),
          model(mode),
          endpoint(makeFace(root, slot, std::chrono::microseconds(latencyUs), maker)),
          protocol(*this),
          control(pathUnderRoot(root, controlName(slot)), protocol) {}

    // The thread has to end here, while the members it works on still exist; the WorkerThread base
    // is destroyed only after them.
    ~Impl() override { shutDown(); }

    // ---- set-up and tear-down (owner's thread) ----

    bool setUp(Mode mode) {
        // One error code serves both calls: the && skips the second after a failure, so the first
        // reason survives. create_directories returns true only when it made something, which lets
        // shutDown() leave directories that were there before.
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
        // The thread starts last, when the control socket and the face it polls are in place. A
        // failure on the way leaves a partly set-up object, which the destructor still takes
        // through shutDown().
        if (!control.listen(error) || !appear(mode, error)) return false;
        threaded = start();
        if (!threaded) error = "cannot start the module's thread";
        return threaded;
    }

    void shutDown() {
        // The flag is set before the wake-up, so that the loop finds it on leaving ppoll and does
        // not go back to sleep. The eventfd is missing when setUp() failed early, hence the check.
        stopping = true;
        if (wake.valid()) wakeLoop();
        stop(kStopLimitMs);
        threaded = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            disappear();
        }
        control.close();
        std::error_code ignored;
        if (createdDev) fs::remove(pathUnderRoot(root, "/dev"), ignored);  // only when empty
        if (createdRoot) fs::remove(root, ignored);
    }

    void wakeLoop() {
        // Adding to the eventfd counter makes ppoll return, now or on its next call if the loop is
        // busy. Several wake-ups before the loop reads the counter merge into one.
        std::uint64_t one = 1;
        while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Runs `change` under the lock, then tells the waiters and the loop, whose
    // descriptors and timers it may have changed.
    template <typename Change>
    auto changing(Change change) -> decltype(change()) {
        // `change` runs with the mutex held, and std::mutex is not recursive, so it must use
        // helpers that take no lock, such as disappear(). Unlocking before the wake-up spares the
        // loop from waking only to wait for the mutex.
        std::unique_lock<std::mutex> lock(mutex);
        auto result = change();
        changed.notify_all();
        lock.unlock();
        wakeLoop();
        return result;
    }

    // ---- presence (under the lock) ----

    bool appear(Mode mode, std::string& why, const PlugPlace& place = {}) {
        // When already present, nothing changes and `why` stays as it was. Otherwise the model
        // restarts before the face shows it, so the first report finds a fresh state in the right
        // mode. If the face then fails, the model keeps the new mode.
        if (endpoint->present()) return false;
        model.restart(mode);
        return endpoint->appear(mode, place, why);
    }

    void disappear() {
        endpoint->disappear();
        unplugAt.reset();
    }

    // ---- the calls (each takes the lock) ----

    Refusal sendInput(const Bytes& report, bool keyboardOnly) override {
        return changing([&]() -> Refusal {
            if (!endpoint->present()) return "unplugged";
            if (keyboardOnly && model.mode() != Mode::Keyboard) return "not in keyboard mode";
            endpoint->sendToAll(report);
            return std::nullopt;
        });
    }

    ModuleState state() override {
        std::lock_guard<std::mutex> guard(mutex);
        return model.state();
    }

    std::optional<Bytes> peek(Memory memory, std::size_t address, std::size_t length) override {
        std::lock_guard<std::mutex> guard(mutex);
        return model.peek(memory, address, length);
    }

    bool poke(Memory memory, std::size_t address, std::span<const std::uint8_t> bytes) override {
        std::lock_guard<std::mutex> guard(mutex);
        return model.poke(memory, address, bytes);
    }

    std::vector<Bytes> history(std::size_t count) override {
        std::lock_guard<std::mutex> guard(mutex);
        // Asking for more than is held gives all of it: with 3 reports kept, a count of 10 starts
        // at the oldest and a count of 2 at the second.
        auto first = recentReports.end() - static_cast<std::ptrdiff_t>(std::min(count, recentReports.size()));
        return std::vector<Bytes>(first, recentReports.end());
    }

    void setMuted(bool mute) override {
        std::lock_guard<std::mutex> guard(mutex);
        muted = mute;
    }

    Refusal unplug() override {
        return changing([&]() -> Refusal {
            // While a mode switch keeps the module away, unplugging still has something to do: it
            // cancels the pending return, and the module stays gone.
            if (!endpoint->present() && !comeBack) return "already unplugged";
            comeBack.reset();
            disappear();
            return std::nullopt;
        });
    }

    Refusal unplugAfter(std::size_t total) override {
        return changing([&]() -> Refusal {
            if (!endpoint->present()) return "already unplugged";
            // The total counts from construction, not from this call. With 7 reports received, 7
            // unplugs now, while 9 lets the eighth be handled as usual and the module vanish on
            // the ninth.
            if (total <= receivedCount) {
                disappear();
            } else {
                unplugAt = total;
            }
            return std::nullopt;
        });
    }

    Refusal plug(const PlugPlace& place) override {
        return changing([&]() -> Refusal {
            if (endpoint->present()) return "already plugged";
            // During a switch the target mode is in `comeBack`, while the model still has the old
            // one until appear() restarts it. Clearing `comeBack` ends the pending return, which
            // this call replaces.
            Mode mode = comeBack ? comeBack->second : model.mode();  // plugged in during a switch
            comeBack.reset();
            // Plugged in again without a place: where the slot puts it, as at start.
            PlugPlace where = place;
            if (!where.node) where.node = slot;
            if (!where.usbPort) where.usbPort = slotInterface(slot).usbPort;
            std::string why;
            if (!appear(mode, why, where)) return why;
            return std::nullopt;
        });
    }

    Refusal setNodePermissions(unsigned permissions) override {
        std::lock_guard<std::mutex> guard(mutex);
        std::string why;
        if (!endpoint->setNodePermissions(permissions, why)) return why;
        return std::nullopt;
    }

    Refusal setLyingDescriptor(bool lying) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (!endpoint->setLyingDescriptor(lying)) return "no descriptor to lie with on this face (only with --usbredir)";
        return std::nullopt;
    }

    Refusal switchMode(Mode mode) override {
        return changing([&]() -> Refusal {
            // A return pending from an earlier switch request would compete with this one, so it
            // is dropped. The module has to disappear first, because appear() refuses while it is
            // present.
            comeBack.reset();
            disappear();
            std::string why;
            if (!appear(mode, why)) return why;
            return std::nullopt;
        });
    }

    std::size_t reportsReceived() const override {
        std::lock_guard<std::mutex> guard(mutex);
        return receivedCount;
    }

    std::size_t overflowed() override {
        std::lock_guard<std::mutex> guard(mutex);
        return endpoint->overflowed();
    }

    bool presentIn(Mode mode) override {
        std::lock_guard<std::mutex> guard(mutex);
        return isPresentIn(mode);
    }

    // Takes no lock, so the waits can test it while holding the mutex. The mode alone would not
    // do, because the model keeps it while unplugged.
    bool isPresentIn(Mode mode) const { return endpoint->present() && model.mode() == mode; }

    // ---- the device side (the loop, under the lock) ----

    void receive(const Bytes& report) {
        recentReports.push_back(report);
        if (recentReports.size() > kHistoryLimit) recentReports.pop_front();
        Reaction reaction = model.handle(report);
        // receivedCount goes up only at the end, so this report's number is the count plus one:
        // with unplugAt 5 and 4 reports counted, this is the fifth and the module vanishes.
        if (unplugAt && receivedCount + 1 >= *unplugAt) {
            // Carried out but never answered: the module is gone before it could reply.
            unplugAt.reset();
            endpoint->vanishSoon();
        } else {
            if (muted) reaction.answers.clear();
            endpoint->queueAnswers(std::move(reaction.answers), reaction.switchRequest);
        }
        // Counted after the model has handled the report and under the same lock, so a thread
        // released by waitForReports() finds its effects in state().
        ++receivedCount;
    }

    // Answers due, and the return after a mode switch.
    void fireTimers(Clock::time_point now) {
        // The delay counts from the moment the face hands back the request, not from the report's
        // arrival. With 500 ms asked for, `comeBack` lies 500 ms after `now`; with 0 the check
        // below already finds it due.
        if (std::optional<SwitchRequest> switchRequest = endpoint->fireDue(now)) {
            comeBack = {now + std::chrono::milliseconds(switchRequest->delayMs), switchRequest->mode};
        }
        if (!endpoint->present()) unplugAt.reset();
        if (comeBack && comeBack->first <= now) {
            Mode mode = comeBack->second;
            comeBack.reset();
            std::string ignored;  // the module simply stays away, as a failed enumeration would
            appear(mode, ignored);
        }
    }

    std::optional<Clock::time_point> nextTimer() const {
        std::optional<Clock::time_point> next = endpoint->nextDue();
        if (comeBack) keepEarliest(next, comeBack->first);
        return next;
    }

    // ---- the loop ----

    void run() override {
        nameThisThread("virtual-module");
        // Answers leave when their latency is up, not up to 50 us later as the
        // default timer slack of a thread would allow.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        while (running() && !stopping) {
            // Rebuilt on each pass in a fixed layout: the eventfd at 0, then the control entries,
            // then the face's. With three control entries firstDevice is 4, so control is served
            // from 1 to 3 and the face from 4 on.
            std::vector<pollfd> entries{{wake.get(), POLLIN, 0}};
            control.addPollEntries(entries);
            const std::size_t firstDevice = entries.size();
            std::optional<Clock::time_point> next = control.nextDeadline();
            std::uint64_t generation = 0;
            {
                // The generation is read under the same lock as the descriptors, so the two belong
                // together. The lock is released before ppoll, or callers would be shut out while
                // the loop sleeps.
                std::lock_guard<std::mutex> guard(mutex);
                endpoint->addPollEntries(entries);
                generation = endpoint->generation();
                keepEarliest(next, nextTimer());
            }
            if (!waitForEvents(entries, next)) break;
            if (entries[0].revents != 0) {
                std::uint64_t count = 0;
                // Reading sets the counter back to zero; left unread, it would make the next ppoll
                // return at once, again and again.
                while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
                }
            }
            // The device goes first, so that held waits answered at the end already see this
            // pass's reports. control.serve() must run without the lock, as its commands come back
            // into methods that take it.
            serveDevice(std::span(entries).subspan(firstDevice), generation);
            control.serve(std::span(entries).subspan(1, firstDevice - 1));
            control.answerHeld(Clock::now());
        }
    }

    bool waitForEvents(std::vector<pollfd>& entries, std::optional<Clock::time_point> next) {
        timespec wait{};
        timespec* timeout = nullptr;
        if (next) {
            // A deadline already past becomes zero, since ppoll rejects a negative time. With 1.5
            // s left, tv_sec is 1 and tv_nsec 500000000. Without a deadline the null pointer waits
            // until an event comes.
            auto left = std::max(std::chrono::nanoseconds(0), *next - Clock::now());
            wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeout = &wait;
        }
        return ::ppoll(entries.data(), entries.size(), timeout, nullptr) >= 0 || errno == EINTR;
    }

    void serveDevice(std::span<const pollfd> entries, std::uint64_t generation) {
        std::lock_guard<std::mutex> guard(mutex);
        // A call from another thread may have changed the descriptors since the
        // poll: then the entries are stale, and the next poll serves them.
        if (endpoint->generation() == generation) {
            endpoint->serve(entries, [this](const Bytes& report) { receive(report); });
        }
        fireTimers(Clock::now());
        changed.notify_all();
    }

    // ---- state ----

    const std::string root;
    const unsigned slot;
    std::string error;
    bool createdRoot = false;
    bool createdDev = false;

    mutable std::mutex mutex;
    std::condition_variable changed;  // reports received, presence
    ModuleModel model;
    std::unique_ptr<DeviceFace> endpoint;
    bool muted = false;
    std::optional<std::size_t> unplugAt;  // the received count at which the module vanishes
    std::optional<std::pair<Clock::time_point, Mode>> comeBack;
    std::deque<Bytes> recentReports;  // oldest first
    std::size_t receivedCount = 0;

    ControlProtocol protocol;
    ControlServer control;  // the loop's alone

    UniqueFd wake;
    std::atomic<bool> stopping{false};
    std::atomic<bool> threaded{false};
};

// ---- ModuleHost ----

ModuleHost::ModuleHost(std::string root, Mode mode, std::uint32_t latencyUs, unsigned slot,
                       const FaceMaker& makeFace)
    : impl_(std::make_unique<Impl>(std::move(root), mode, latencyUs, slot, makeFace)) {
    if (!impl_->setUp(mode) && impl_->error.empty()) impl_->error = "cannot present the module";
}

ModuleHost::~ModuleHost() = default;

bool ModuleHost::ok() const { return impl_->threaded; }
const std::string& ModuleHost::error() const { return impl_->error; }
const std::string& ModuleHost::root() const { return impl_->root; }
std::string ModuleHost::devicePath() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->endpoint->devicePath();
}
std::string ModuleHost::controlPath() const { return impl_->control.path(); }

bool ModuleHost::sendKey(std::uint8_t key1, std::uint8_t key2) {
    // A refusal that holds text means failure, hence the negation here and in the calls below; the
    // text itself is dropped.
    return !impl_->sendInput(keyReport(key1, key2), true);
}

bool ModuleHost::sendIr(std::span<const std::uint8_t> codes) {
    std::optional<Bytes> report = irReport(codes);
    return report && !impl_->sendInput(*report, true);
}

bool ModuleHost::sendReport(std::span<const std::uint8_t> report) {
    if (report.empty() || report.size() > kLongestSentReport) return false;
    return !impl_->sendInput(Bytes(report.begin(), report.end()), false);
}

ModuleState ModuleHost::state() { return impl_->state(); }

std::optional<std::vector<std::uint8_t>> ModuleHost::peek(Memory memory, std::size_t address, std::size_t length) {
    return impl_->peek(memory, address, length);
}

bool ModuleHost::poke(Memory memory, std::size_t address, std::span<const std::uint8_t> bytes) {
    return impl_->poke(memory, address, bytes);
}

std::vector<std::vector<std::uint8_t>> ModuleHost::history(std::size_t count) { return impl_->history(count); }
void ModuleHost::setMuted(bool muted) { impl_->setMuted(muted); }
bool ModuleHost::unplug() { return !impl_->unplug(); }
bool ModuleHost::unplugAfter(std::size_t total) { return !impl_->unplugAfter(total); }
bool ModuleHost::plug(const PlugPlace& place) { return !impl_->plug(place); }
bool ModuleHost::setNodePermissions(unsigned permissions) { return !impl_->setNodePermissions(permissions); }
bool ModuleHost::switchMode(Mode mode) { return !impl_->switchMode(mode); }

bool ModuleHost::present() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->endpoint->present();
}

Mode ModuleHost::mode() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->model.mode();
}

std::size_t ModuleHost::reportsReceived() const { return impl_->reportsReceived(); }

bool ModuleHost::waitForReports(std::size_t total, std::chrono::milliseconds timeout) {
    // wait_for releases the mutex while it sleeps, so the loop can go on receiving. A total
    // already reached returns at once, and a timeout gives false.
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->receivedCount >= total; });
}

bool ModuleHost::waitForPresence(Mode mode, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->isPresentIn(mode); });
}

std::string ModuleHost::execute(const std::string& line) {
    // The mutex must not be held here, because commands come back in through the calls that take
    // it.
    auto reply = impl_->protocol.answer(line);
    if (const std::string* text = std::get_if<std::string>(&reply)) return *text;
    // The waits block the caller, never the module's thread.
    const HeldWait& wait = std::get<HeldWait>(reply);
    bool ready = wait.reports ? waitForReports(*wait.reports, wait.timeout)
                              : waitForPresence(*wait.presentIn, wait.timeout);
    return ready ? impl_->protocol.readyReply(wait) : "error timeout";
}

}  // namespace zel::sim
