#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/ClientOutputLimits.h"
#include "net/CommandExecutor.h"
#include "net/LineClient.h"
#include "runtime/LineService.h"

namespace zel {

class LineHub;

// Whether every line a client sends is also written to standard output
// ("S_RX(IP):LINE"): handy on a terminal, a flood in a service's journal.
enum class LineEcho { On, Off };

struct LineHubSettings {
    int maxClients = 256;
    ClientOutputLimits limits;
    LineEcho echo = LineEcho::On;
};

// The hub's record of one attached client, held by the client's adapter.
// Every call may come from any thread; the client's own calls normally come
// from the loop.
class LineMembership : public std::enable_shared_from_this<LineMembership> {
public:
    LineMembership(LineHub& hub, std::shared_ptr<LineClient> client, std::string name);
    ~LineMembership();
    LineMembership(const LineMembership&) = delete;
    LineMembership& operator=(const LineMembership&) = delete;

    // One line the client sent (without its line end; an empty one is
    // ignored). Lines of all clients are carried out one at a time in arrival
    // order by the command executor, off the loop; a reply meant for this
    // client alone comes back through its deliver. `done`, when given, is
    // posted to the loop once the line has been carried out: an adapter that
    // reads on only then holds at most one command, whatever the peer sends.
    void submit(std::string line, std::function<void()> done = {});

    // The client's transport has passed on `bytes` of what deliver handed it.
    void outputTaken(std::size_t bytes);

    // The client is gone (its peer closed, or after the hub's close): logs
    // "CLIENT disconnected from IP NAME", "Exiting thread NAME" and "Garbage:
    // deleting client NAME", frees its place under --max-clients and ends
    // every delivery to it. Once is enough; later calls do nothing.
    void leave();

    const std::string& name() const { return name_; }
    // Output handed to deliver and not yet reported taken.
    std::size_t pendingBytes() const { return pending_.load(); }

private:
    friend class LineHub;

    LineHub& hub_;
    std::shared_ptr<LineClient> client_;
    const std::string name_;
    std::atomic<std::size_t> pending_{0};
    std::atomic<bool> left_{false};
    // The loop's own: whether the client is on the hub's list, when its output last moved.
    bool listed_ = false;
    std::list<std::shared_ptr<LineMembership>>::iterator place_;
    // Its entry among every membership the hub has not yet let go (under the hub's attachedMutex_).
    std::list<std::shared_ptr<LineMembership>>::iterator attachedPlace_;
    bool inAttachedList_ = false;
    boost::asio::steady_timer stallTimer_;
    bool stallTimerArmed_ = false;
    // Last time the client took a byte or had nothing waiting (steady clock ticks).
    std::atomic<std::chrono::steady_clock::rep> lastProgress_{0};
};

// The clients of one line service on one event loop: it admits them against
// --max-clients, greets each under the service's notification lock, sends
// every line the service produces to all of them in connection order, bounds
// what each may hold back and drops one that stops reading ("CLIENT NAME
// dropped: REASON (N bytes pending)"). Commands go to one executor thread in
// arrival order, so one that waits 15 s for a silent module never holds up a
// greeting, an echo or a key.
//
// The loop (the io_context) belongs to the owner, who runs it on one thread;
// the hub does its own work on a strand of it.
class LineHub final : public ServerLink {
public:
    LineHub(LineService& service, boost::asio::io_context& loop, LineHubSettings settings = {});
    // Detaches from the service, closes every client ("server shutting
    // down"), ends the command in progress and stops the executor (5000 ms).
    // The loop must still run, or have stopped for good.
    ~LineHub() override;
    LineHub(const LineHub&) = delete;
    LineHub& operator=(const LineHub&) = delete;

    // Admits a client named `name` (a TCP peer's address, "web ADDRESS", the
    // bridge's name): logs "CLIENT connected from IP NAME", counts it at once,
    // and lists it on the loop with the greeting as its first delivery. Null,
    // after "CLIENT refused from IP NAME: N clients connected (limit M)", when
    // the limit is reached, or when the hub is going down. Any thread.
    std::shared_ptr<LineMembership> attach(std::shared_ptr<LineClient> client, const std::string& name);

    // The text to every listed client, in connection order. Only posts to the
    // loop: it never waits for a client. Called under the service's
    // notification lock, which is what orders it against the greetings.
    void sendToAll(const std::string& text) override;

    // Stops taking clients and lines: the owner's first step of a shut-down,
    // before it stops the loop, so no producer waits for a loop that has gone.
    void close();
    // The destructor's work: the service detached, the commands ended, every client closed.
    void shutDown();

    // Attached clients that have not left.
    int clientCount() const { return count_.load(); }
    bool full() const { return clientCount() >= settings_.maxClients; }
    int maxClients() const { return settings_.maxClients; }
    boost::asio::io_context& loop() { return loop_; }

private:
    friend class LineMembership;

    // A line on its way to the loop: to every client, to one, or one's greeting.
    struct Outgoing {
        enum class Kind { ToAll, ToOne, Greeting } kind;
        std::shared_ptr<LineMembership> member;  // ToOne and Greeting
        std::string text;
    };
    // Lines, replies and greetings go to the loop through one queue, in the
    // order they were produced; the loop takes all that have come at once.
    void enqueue(Outgoing outgoing);
    void drainOutgoing();
    void list(const std::shared_ptr<LineMembership>& member, const std::string& greeting);
    void deliverTo(LineMembership& member, const std::string& line);
    void drop(LineMembership& member, const char* reason);
    void armStallTimer(const std::shared_ptr<LineMembership>& member);
    void unlist(LineMembership& member);
    void submit(const std::shared_ptr<LineMembership>& member, std::string line, std::function<void()> done);

    LineService& service_;
    boost::asio::io_context& loop_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    const LineHubSettings settings_;
    std::atomic<int> count_{0};
    std::atomic<bool> closing_{false};
    std::list<std::shared_ptr<LineMembership>> clients_;  // the strand's own
    // From attach until unlist: whatever a shut-down finds here, greeted or
    // not, left or not, it closes and parts from its client, so no membership
    // and client keep each other alive when the loop's handlers never run.
    std::mutex attachedMutex_;
    std::list<std::shared_ptr<LineMembership>> attached_;  // under attachedMutex_
    std::mutex outgoingMutex_;
    std::condition_variable outgoingRoom_;
    std::vector<Outgoing> outgoing_;    // under outgoingMutex_
    std::size_t outgoingBytes_ = 0;     // under outgoingMutex_
    bool drainPosted_ = false;          // under outgoingMutex_
    CommandExecutor executor_{"commands"};
    // Takes the greetings, which wait for the service's notification lock,
    // off the loop: a producer that waits for the loop under that lock never
    // waits for a loop that waits for it.
    CommandExecutor greeter_{"greetings"};
};

}  // namespace zel
