/*
 * Looks for the module and, when it is not there, sleeps in the kernel until something worth
 * another look happens. waitForModule() sets up an inotify watch, then loops: pick() surveys the
 * nodes, new lines go to the caller, and waitForChange() blocks in ppoll on the stop signal and
 * the watch until an event, a time limit or shut-down. The watch and the notes on denied nodes
 * last for one wait only. shutDown() touches just the atomic flag and the stop descriptor, which
 * is what lets another thread call it.
 */
#include "hid/ModulePresence.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "hid/EventSignal.h"
#include "hid/HidRoot.h"

namespace zel {
namespace {

// A node appearing (created, or moved in whole as the virtual module does) and
// udev's change of its permissions.
constexpr std::uint32_t kNodeEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

std::string systemMessage(int error) { return std::system_category().message(error); }

void keepEarliest(std::optional<ModulePresence::Clock::time_point>& next, ModulePresence::Clock::time_point candidate) {
    if (!next || candidate < *next) next = candidate;
}

// The inotify instance lives for one wait only: while the module is served
// nothing queues up in the kernel and no instance is held.
class FolderWatch {
public:
    // Leaves watch_ at -1 when either step fails, so ok() covers both and failure() tells the
    // error. Non-blocking mode is needed because waitForChange() reads until the queue is empty.
    explicit FolderWatch(const std::string& folder) : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (!inotify_.valid()) {
            failure_ = "Cannot watch " + folder + " for the module: " + systemMessage(errno);
            return;
        }
        watch_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kNodeEvents);
        if (watch_ < 0) failure_ = "Cannot watch " + folder + " for the module: " + systemMessage(errno);
    }

    bool ok() const { return watch_ >= 0; }
    const std::string& failure() const { return failure_; }
    int fd() const { return inotify_.get(); }
    int watch() const { return watch_; }

private:
    UniqueFd inotify_;  // closing it removes the watch
    int watch_ = -1;
    std::string failure_;
};

}  // namespace

// finder_ is built from root_, so root_ has to stay declared before it in the class. Without the
// stop signal lookNow() can still be used, but waitForModule() fails at once.
ModulePresence::ModulePresence(HidSearchCriteria criteria, std::string root, std::chrono::milliseconds permissionGrace)
    : criteria_(std::move(criteria)),
      root_(std::move(root)),
      permissionGrace_(permissionGrace),
      finder_(root_),
      stop_(makeEventSignal()) {
    if (!stop_.valid()) error_ = "Cannot make the shut-down signal of the module search: " + systemMessage(errno);
}

ModulePresence::~ModulePresence() = default;

HidSelection ModulePresence::pick() {
    HidSurvey survey = finder_.survey(criteria_);
    // A node the user named is looked at alone, whatever was served before.
    if (!criteria_.device.empty()) return selectOnlyCandidate(std::move(survey));
    return servedModule_.pick(std::move(survey));
}

HidSelection ModulePresence::lookNow() {
    HidSelection selection = pick();
    for (const std::string& node : selection.deniedNodes) {
        selection.messages.push_back(HidDeviceFinder::permissionHint(node));
    }
    return selection;
}

void ModulePresence::served(const HidDeviceInfo& module) { servedModule_.serve(module); }

void ModulePresence::shutDown() {
    stopping_ = true;
    // Never taken back: every later wait sees it at once.
    if (stop_.valid()) raiseEventSignal(stop_.get());
}

ModulePresence::WaitResult ModulePresence::waitForModule(const Say& say, std::optional<Clock::time_point> deadline) {
    WaitResult result;
    auto fail = [&](std::string why) {
        if (say) say({why});
        result.end = WaitEnd::Failed;
        result.failure = std::move(why);
        return std::move(result);
    };
    if (!ok()) return fail(error_);
    // A fresh result says ShutDown, so the plain returns of `result` here and after Wake::Stop
    // report exactly that.
    if (stopping_) return result;
    // Watching starts before the first look, so a node that appears between the
    // two is not missed.
    FolderWatch watch(pathUnderRoot(root_.empty() ? hidRoot() : root_, "/dev"));
    if (!watch.ok()) return fail(watch.failure());

    std::map<std::string, Clock::time_point> deniedSince;
    std::set<std::string> said;
    for (;;) {
        HidSelection selection = pick();
        if (selection.device) {
            result.end = WaitEnd::Found;
            result.device = std::move(selection.device);
            return result;
        }
        const Clock::time_point now = Clock::now();
        // The map is rebuilt at each look: a node still denied keeps its first time, while one no
        // longer denied is dropped and gets a full grace if it is denied again.
        std::map<std::string, Clock::time_point> stillDenied;
        for (const std::string& node : selection.deniedNodes) {
            auto known = deniedSince.find(node);
            stillDenied[node] = known == deniedSince.end() ? now : known->second;
        }
        deniedSince.swap(stillDenied);

        std::vector<std::string> lines = std::move(selection.messages);
        // Sleeps until whichever moment comes first. With a deadline at 10 s and a node denied
        // since 1 s under a 2 s grace, the wait ends at 3 s, the hint is said, and the next wait
        // runs to 10 s.
        std::optional<Clock::time_point> wakeAt = deadline;
        for (const auto& [node, since] : deniedSince) {
            if (now - since >= permissionGrace_) {
                lines.push_back(HidDeviceFinder::permissionHint(node));
            } else {
                keepEarliest(wakeAt, since + permissionGrace_);
            }
        }
        std::vector<std::string> fresh;
        for (std::string& line : lines) {
            if (said.insert(line).second) fresh.push_back(std::move(line));
        }
        if (!fresh.empty() && say) say(fresh);

        std::string failure;
        Wake wake = waitForChange(watch.fd(), watch.watch(), wakeAt, failure);
        if (wake == Wake::Stop) return result;
        if (wake == Wake::Failed) return fail(failure);
        // A timer may also mean that a grace ran out; then the loop looks again and says the hint.
        // The deadline is tested only after a look, so a deadline already past still gets one
        // look.
        if (wake == Wake::Timer && deadline && Clock::now() >= *deadline) {
            result.end = WaitEnd::Deadline;
            return result;
        }
    }
}

ModulePresence::Wake ModulePresence::waitForChange(int inotify, int watch, std::optional<Clock::time_point> wakeAt,
                                                   std::string& failure) {
    for (;;) {
        if (stopping_) return Wake::Stop;
        timespec wait{};
        timespec* timeout = nullptr;
        if (wakeAt) {
            // ppoll rejects a negative time, so a moment already past becomes 0 and polls without
            // blocking. 1.5 s left splits into 1 s and 500000000 ns.
            auto left = std::max(std::chrono::nanoseconds(0), *wakeAt - Clock::now());
            wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeout = &wait;
        }
        pollfd entries[2] = {{stop_.get(), POLLIN, 0}, {inotify, POLLIN, 0}};
        int ready = ::ppoll(entries, 2, timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            failure = std::string("Cannot wait for the module: ") + systemMessage(errno);
            return Wake::Failed;
        }
        if (ready == 0) return Wake::Timer;
        // A signal handler interrupted the wait; the time left is worked out again from the fixed
        // wakeAt, so interruptions do not lengthen it.
        if (ready < 0) continue;
        if (entries[0].revents != 0) return Wake::Stop;

        alignas(inotify_event) char buffer[4096];
        bool concerned = false;
        // Reads until the queue is empty, so a burst of queued events leads to a single look
        // rather than one look per event.
        for (;;) {
            ssize_t count = ::read(inotify, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // len counts the name with its padding, so this lands on the next event's header.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) concerned = true;  // events were lost: look anyway
                if (event->wd == watch && (event->mask & IN_IGNORED)) {
                    failure = "The device folder went away while waiting for the module";
                    return Wake::Failed;
                }
                if (event->len != 0 && concernsNode(event->name)) concerned = true;
            }
        }
        if (concerned) return Wake::Changed;
    }
}

// A hidraw node, or the link the user named with --device (udev makes it a
// moment after the node).
bool ModulePresence::concernsNode(const std::string& name) const {
    // "hidraw0" and "hidraw12" match; "hidraw" alone and "hidraw1a" do not.
    constexpr std::string_view kPrefix = "hidraw";
    if (name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
        std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    // Only the last component is compared: a device of "/dev/module" matches an event named
    // "module". A value without a slash never matches here.
    return criteria_.device.find('/') != std::string::npos &&
           std::filesystem::path(criteria_.device).filename() == name;
}

}  // namespace zel
