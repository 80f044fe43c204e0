// The bridge on the hub's event loop: its membership of the line service, the
// broker's socket and its one timer.
#include <boost/asio/post.hpp>

#include "mqtt/BridgeCore.h"
#include "mqtt/LoopIo.h"
#include "mqtt/Topics.h"
#include "runtime/DebugLog.h"

namespace zel::mqtt {
namespace {

using namespace std::chrono_literals;

// Waiting for the broker to take "offline" at a stop, within the stop limit.
constexpr auto kOfflineLimit = 2000ms;
constexpr auto kFlushLimit = 500ms;
// Reads of the broker's socket in one turn; then the loop serves the others before the next.
constexpr int kReadsPerTurn = 16;
constexpr const char* kLineClientName = "mqtt";

}  // namespace

bool BridgeCore::onLoop() const { return hub_.loop().get_executor().running_in_this_thread(); }

void BridgeCore::start() {
    post([](BridgeCore& self) {
        self.joinLineService();
        self.afterEvent();
    });
}

std::future<void> BridgeCore::stop() {
    std::future<void> done = stopped_.get_future();
    post([](BridgeCore& self) {
        if (self.stop_ != Stop::Running) return;
        self.leaveLineService();
        self.stop_ = Stop::Offline;
        self.stopDeadline_ = Clock::now() + kOfflineLimit;
        if (!self.broker_.sayOffline()) self.stopDeadline_ = Clock::now();
        self.afterEvent();
    });
    return done;
}

// ---- the line service ----

void BridgeCore::deliver(const std::string& line) {
    post([line](BridgeCore& self) {
        if (!self.membership_) return;
        // The greeting comes as one delivery of several lines.
        for (std::size_t start = 0, end; start <= line.size(); start = end + 2) {
            end = line.find("\r\n", start);
            if (end == std::string::npos) end = line.size();
            self.handleLine(line.substr(start, end - start));
        }
        self.membership_->outputTaken(line.size() + 2);
        self.afterEvent();
    });
}

void BridgeCore::close(const std::string& why) {
    post([why](BridgeCore& self) {
        self.lineServiceEnded(why);
        self.afterEvent();
    });
}

void BridgeCore::joinLineService() {
    membership_ = hub_.attach(shared_from_this(), kLineClientName);
    if (membership_) {
        ++membershipNumber_;
        commandInFlight_ = false;
        joinPause_.reset();
        if (joinTroubleSaid_) DebugLog::print(0, "MQTT bridge: joined the line server\n");
        joinTroubleSaid_ = false;
        outbox_.setState(topic(kModuleTopic), backend_.modulePresent() ? "present" : "away");
        return;
    }
    if (!joinTroubleSaid_) {
        DebugLog::print(0, "MQTT bridge: the line server did not take it as a client (%s); trying again in "
                           "growing pauses up to 60 s\n",
                        hub_.full() ? "its client limit reached" : "it is going down");
        joinTroubleSaid_ = true;
    }
    joinAt_ = Clock::now() + joinPause_.next();
}

void BridgeCore::leaveLineService() {
    if (!membership_) return;
    membership_->leave();
    membership_.reset();
    commandInFlight_ = false;
}

void BridgeCore::lineServiceEnded(const std::string& why) {
    if (!membership_ || stop_ != Stop::Running) return;
    leaveLineService();
    DebugLog::print(0, "MQTT bridge: the line server ended its connection (%s); joining again\n", why.c_str());
    joinTroubleSaid_ = true;
    joinAt_ = Clock::now() + joinPause_.next();
}

void BridgeCore::commandDone(std::uint64_t membership) {
    if (membership == membershipNumber_) commandInFlight_ = false;
}

// ---- after every event: the broker, the socket's waits, the timer ----

void BridgeCore::afterEvent() {
    Clock::time_point now = Clock::now();
    if (stop_ == Stop::Running) {
        if (!membership_ && now >= joinAt_) joinLineService();
        if (relayOffAt_ && now >= *relayOffAt_) {
            relayOffAt_.reset();
            outbox_.setState(topic(controlTopic(Control::Relay)), relayPayload(0));
        }
        sendCommands();
        broker_.service(now);
    }
    syncSocket();
    writeOut();
    syncSocket();
    armRead();
    if (stop_ != Stop::Running) continueStop();
    if (stop_ != Stop::Done) schedule();
}

// The library opens and closes its socket within its own calls; the loop
// waits on a copy, made anew for each connection and closed when it ends.
void BridgeCore::syncSocket() {
    int fd = broker_.socket();
    if (fd == watchedFd_ && broker_.connectionNumber() == watchedConnection_) return;
    boost::system::error_code ignored;
    if (socket_.is_open()) socket_.close(ignored);
    ++socketGeneration_;
    readArmed_ = writeArmed_ = false;
    watchedFd_ = fd;
    watchedConnection_ = broker_.connectionNumber();
    if (fd < 0) return;
    int copy = waitingCopy(fd);
    if (copy < 0) {
        broker_.dropConnection("no descriptor left to wait on its socket");
        syncSocket();
        return;
    }
    socket_.assign(copy, ignored);
}

// The loop's waits report a change, not a state: a wait begins only once the
// library has read all there was, and a look right after it catches what came in between.
void BridgeCore::armRead() {
    if (!socket_.is_open() || readArmed_) return;
    readArmed_ = true;
    std::uint64_t generation = socketGeneration_;
    socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                       [weak = weak_from_this(), generation](const boost::system::error_code& error) {
                           std::shared_ptr<BridgeCore> self = weak.lock();
                           if (!self || generation != self->socketGeneration_) return;
                           self->readArmed_ = false;
                           if (error) return;
                           self->readTurn();
                       });
    if (hasInput(watchedFd_)) postReadTurn();
}

// One read turn waits in the loop at most.
void BridgeCore::postReadTurn() {
    if (readTurnPosted_) return;
    readTurnPosted_ = true;
    post([](BridgeCore& self) {
        self.readTurnPosted_ = false;
        self.readTurn();
    });
}

void BridgeCore::readTurn() {
    for (int reads = 0; reads < kReadsPerTurn && broker_.socket() == watchedFd_ && watchedFd_ >= 0; ++reads) {
        broker_.readable();
        if (broker_.socket() != watchedFd_ || !hasInput(watchedFd_)) break;
    }
    // More than a turn's worth: the rest after the others have had theirs.
    if (broker_.socket() == watchedFd_ && watchedFd_ >= 0 && hasInput(watchedFd_)) postReadTurn();
    afterEvent();
}

// The library writes at once what it can; what it queued (from within its
// callbacks, or behind a full socket) goes out here, and only a full socket is waited for.
void BridgeCore::writeOut() {
    if (!socket_.is_open() || !broker_.wantsWrite()) return;
    broker_.writable();
    if (broker_.socket() != watchedFd_ || !broker_.wantsWrite() || writeArmed_) return;
    writeArmed_ = true;
    std::uint64_t generation = socketGeneration_;
    socket_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                       [weak = weak_from_this(), generation](const boost::system::error_code& error) {
                           std::shared_ptr<BridgeCore> self = weak.lock();
                           if (!self || generation != self->socketGeneration_) return;
                           self->writeArmed_ = false;
                           if (!error) self->afterEvent();
                       });
    if (takesOutput(watchedFd_)) post([](BridgeCore& self) { self.afterEvent(); });
}

// One timer for every deadline: the next connect attempt or keep-alive, a
// rejoin, a relay pulse's end, a stop's limit. Idle and connected, it wakes
// every 15 s for the keep-alive; nothing else runs.
void BridgeCore::schedule() {
    std::optional<Clock::time_point> next;
    auto consider = [&](std::optional<Clock::time_point> at) {
        if (at && (!next || *at < *next)) next = at;
    };
    if (stop_ == Stop::Running) {
        consider(broker_.nextDeadline());
        if (!membership_) consider(joinAt_);
        consider(relayOffAt_);
    } else {
        consider(stopDeadline_);
    }
    if (next == timerAt_) return;
    timerAt_ = next;
    if (!next) {
        timer_.cancel();
        return;
    }
    timer_.expires_at(*next);
    timer_.async_wait([weak = weak_from_this(), at = *next](const boost::system::error_code& error) {
        std::shared_ptr<BridgeCore> self = weak.lock();
        if (error || !self || self->timerAt_ != at) return;
        self->timerAt_.reset();
        self->afterEvent();
    });
}

// ---- a clean stop ----

void BridgeCore::continueStop() {
    if (stop_ == Stop::Done) return;
    Clock::time_point now = Clock::now();
    bool gone = broker_.socket() < 0;
    if (stop_ == Stop::Offline && (gone || broker_.offlineTaken() || now >= stopDeadline_)) {
        stop_ = Stop::Flush;
        stopDeadline_ = now + kFlushLimit;
        if (!broker_.disconnect()) stop_ = Stop::Done;
    }
    if (stop_ == Stop::Flush && (gone || !broker_.wantsWrite() || now >= stopDeadline_)) stop_ = Stop::Done;
    if (stop_ == Stop::Done) finishStop();
}

void BridgeCore::finishStop() {
    boost::system::error_code ignored;
    if (socket_.is_open()) socket_.close(ignored);
    ++socketGeneration_;
    timer_.cancel();
    timerAt_.reset();
    broker_.close();
    stopped_.set_value();
}

}  // namespace zel::mqtt
