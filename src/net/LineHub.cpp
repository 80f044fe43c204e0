#include "net/LineHub.h"

#include <cstdio>
#include <exception>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

// Lines queued for the loop beyond which a producer waits for it: the loop
// then works through them while the module's reports wait in its socket.
constexpr std::size_t kMaxOutgoingBytes = std::size_t{64} * 1024;

Clock::rep nowTicks() { return Clock::now().time_since_epoch().count(); }

}  // namespace

LineMembership::LineMembership(LineHub& hub, std::shared_ptr<LineClient> client, std::string name)
    : hub_(hub), client_(std::move(client)), name_(std::move(name)), stallTimer_(hub.loop_) {}

LineMembership::~LineMembership() = default;

void LineMembership::submit(std::string line, std::function<void()> done) {
    if (left_.load()) return;
    if (line.empty()) {
        if (done) boost::asio::post(hub_.loop_, std::move(done));
        return;
    }
    hub_.submit(shared_from_this(), std::move(line), std::move(done));
}

void LineMembership::outputTaken(std::size_t bytes) {
    std::size_t pending = pending_.load();
    std::size_t left;
    do {
        left = pending > bytes ? pending - bytes : 0;
    } while (!pending_.compare_exchange_weak(pending, left));
    if (bytes > 0) lastProgress_ = nowTicks();
}

void LineMembership::leave() {
    if (left_.exchange(true)) return;
    hub_.count_.fetch_sub(1);
    DebugLog::print(0, "CLIENT disconnected from IP %s\n", name_.c_str());
    // The words of the days when every client had threads: scripts look for them.
    DebugLog::print(0, "   Exiting thread %s\n", name_.c_str());
    DebugLog::print(0, "   Garbage: deleting client %s\n", name_.c_str());
    boost::asio::post(hub_.strand_, [self = shared_from_this()] { self->hub_.unlist(*self); });
}

LineHub::LineHub(LineService& service, boost::asio::io_context& loop, LineHubSettings settings)
    : service_(service), loop_(loop), strand_(boost::asio::make_strand(loop)), settings_(settings) {
    // Attached before the first client can be greeted, so no line produced in
    // between is lost for a client that is already listed.
    service_.setServer(this);
    executor_.start();
    greeter_.start();
}

void LineHub::close() {
    {
        std::lock_guard<std::mutex> guard(outgoingMutex_);
        closing_ = true;
    }
    outgoingRoom_.notify_all();
}

LineHub::~LineHub() {
    try {
        shutDown();
    } catch (const std::exception& error) {
        DebugLog::print(0, "Line hub: %s while shutting down\n", error.what());
    } catch (...) {
        DebugLog::print(0, "Line hub: an unknown error while shutting down\n");
    }
}

void LineHub::shutDown() {
    close();
    greeter_.stop(WorkerThread::kStopLimitMs);
    // setServer waits for a sendToAll in progress: nothing is posted afterwards.
    service_.setServer(nullptr);
    service_.abandonWaits();
    executor_.stop(WorkerThread::kStopLimitMs);
    service_.resumeWaits();
    clients_.clear();
    std::list<std::shared_ptr<LineMembership>> members;
    {
        std::lock_guard<std::mutex> guard(attachedMutex_);
        for (const std::shared_ptr<LineMembership>& member : attached_) member->inAttachedList_ = false;
        members.swap(attached_);
    }
    for (const std::shared_ptr<LineMembership>& member : members) {
        if (member->left_.load()) continue;
        if (std::shared_ptr<LineClient> client = member->client_) client->close("server shutting down");
        member->leave();
    }
    for (const std::shared_ptr<LineMembership>& member : members) member->client_.reset();
}

std::shared_ptr<LineMembership> LineHub::attach(std::shared_ptr<LineClient> client, const std::string& name) {
    if (closing_.load() || !client) return nullptr;
    int live = count_.load();
    do {
        if (live >= settings_.maxClients) {
            DebugLog::print(0, "CLIENT refused from IP %s: %d clients connected (limit %d)\n", name.c_str(), live,
                            settings_.maxClients);
            return nullptr;
        }
    } while (!count_.compare_exchange_weak(live, live + 1));
    DebugLog::print(0, "CLIENT connected from IP %s\n", name.c_str());
    auto member = std::make_shared<LineMembership>(*this, std::move(client), name);
    {
        std::lock_guard<std::mutex> guard(attachedMutex_);
        member->attachedPlace_ = attached_.insert(attached_.end(), member);
        member->inAttachedList_ = true;
    }
    // The greeting never waits for a command. It is taken under the service's
    // notification lock and goes through the strand like every produced line,
    // so the client sees every line after its greeting and none it shows.
    greeter_.queue([this, member] {
        service_.greet([&](const std::string& greeting) { enqueue({Outgoing::Kind::Greeting, member, greeting}); });
    });
    return member;
}

void LineHub::list(const std::shared_ptr<LineMembership>& member, const std::string& greeting) {
    if (member->left_.load()) return;
    if (DebugLog::wouldPrint(2)) DebugLog::print(2, "S_Sx:%s\n", printableLines(greeting).c_str());
    member->place_ = clients_.insert(clients_.end(), member);
    member->listed_ = true;
    if (!greeting.empty()) deliverTo(*member, greeting);
}

void LineHub::unlist(LineMembership& member) {
    if (member.listed_) {
        member.listed_ = false;
        clients_.erase(member.place_);
    }
    member.stallTimer_.cancel();
    // Ends the cycle between the client and its membership.
    member.client_.reset();
    std::lock_guard<std::mutex> guard(attachedMutex_);
    if (member.inAttachedList_) attached_.erase(member.attachedPlace_);
    member.inAttachedList_ = false;
}

void LineHub::sendToAll(const std::string& text) {
    if (DebugLog::wouldPrint(2)) DebugLog::print(2, "S_SX:%s\n", printableLines(text).c_str());
    enqueue({Outgoing::Kind::ToAll, nullptr, text});
}

// One post for however many lines come before the loop gets to them: a burst
// of key reports costs the loop one wake-up, not one each.
void LineHub::enqueue(Outgoing outgoing) {
    std::unique_lock<std::mutex> lock(outgoingMutex_);
    outgoingRoom_.wait(lock, [this] { return closing_.load() || outgoingBytes_ < kMaxOutgoingBytes; });
    if (closing_.load()) return;
    outgoingBytes_ += outgoing.text.size();
    outgoing_.push_back(std::move(outgoing));
    if (drainPosted_) return;
    drainPosted_ = true;
    boost::asio::post(strand_, [this] { drainOutgoing(); });
}

void LineHub::drainOutgoing() {
    std::vector<Outgoing> batch;
    {
        std::lock_guard<std::mutex> guard(outgoingMutex_);
        batch.swap(outgoing_);
        outgoingBytes_ = 0;
        drainPosted_ = false;
    }
    outgoingRoom_.notify_all();
    for (Outgoing& outgoing : batch) {
        if (loop_.stopped()) return;  // a stop ends the work on the next line
        switch (outgoing.kind) {
        case Outgoing::Kind::Greeting:
            list(outgoing.member, outgoing.text);
            break;
        case Outgoing::Kind::ToOne:
            if (outgoing.member->listed_) deliverTo(*outgoing.member, outgoing.text);
            break;
        case Outgoing::Kind::ToAll:
            // A client dropped on the way leaves the list only later, so the walk stays valid.
            for (const std::shared_ptr<LineMembership>& member : clients_) deliverTo(*member, outgoing.text);
            break;
        }
    }
}

void LineHub::deliverTo(LineMembership& member, const std::string& line) {
    if (member.left_.load() || !member.client_) return;
    const std::size_t size = line.size() + 2;
    const std::size_t pending = member.pending_.load();
    if (pending + size > settings_.limits.maxPendingBytes) {
        drop(member, "too much output pending");
        return;
    }
    if (pending == 0) member.lastProgress_ = nowTicks();
    member.pending_.fetch_add(size);
    member.client_->deliver(line);
    if (member.pending_.load() > 0 && !member.stallTimerArmed_ && !member.left_.load()) {
        armStallTimer(member.shared_from_this());
    }
}

void LineHub::armStallTimer(const std::shared_ptr<LineMembership>& member) {
    member->stallTimerArmed_ = true;
    auto progress = Clock::time_point(Clock::duration(member->lastProgress_.load()));
    member->stallTimer_.expires_at(progress + settings_.limits.stallLimit);
    member->stallTimer_.async_wait(boost::asio::bind_executor(strand_, [this, member](boost::system::error_code) {
        member->stallTimerArmed_ = false;
        if (member->left_.load() || member->pending_.load() == 0) return;
        auto progress = Clock::time_point(Clock::duration(member->lastProgress_.load()));
        if (Clock::now() - progress >= settings_.limits.stallLimit) {
            drop(*member, "it has taken nothing for too long");
        } else {
            armStallTimer(member);
        }
    }));
}

void LineHub::drop(LineMembership& member, const char* reason) {
    DebugLog::print(0, "CLIENT %s dropped: %s (%zu bytes pending)\n", member.name_.c_str(), reason,
                    member.pending_.load());
    std::shared_ptr<LineClient> client = member.client_;
    if (client) client->close(reason);
    member.leave();
}

void LineHub::submit(const std::shared_ptr<LineMembership>& member, std::string line, std::function<void()> done) {
    if (settings_.echo == LineEcho::On) {
        std::printf("S_RX(%s):%s\n", member->name_.c_str(), printableText(line).c_str());
        std::fflush(stdout);
    }
    std::weak_ptr<LineMembership> sender = member;
    executor_.queue([this, sender, line = std::move(line), done = std::move(done)] {
        // What is meant for the sender alone goes through the strand too, so
        // it keeps its place among the lines produced by the same command.
        ReplyToSender reply = [this, sender](const std::string& text) {
            if (std::shared_ptr<LineMembership> member = sender.lock()) enqueue({Outgoing::Kind::ToOne, member, text});
        };
        service_.executeFrom(line, reply);
        if (done) boost::asio::post(loop_, done);
    });
}

}  // namespace zel
