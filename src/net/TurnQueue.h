#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace zel {

// Hands out turns in the order they were asked for. The service runs one
// command at a time behind a plain mutex, which does not queue: under a flood
// of commands one client could wait for seconds while others are served again
// and again. Clients' commands (and the greeting of a new client) take a turn
// here first, so each waits for at most the commands that came before it.
class TurnQueue {
public:
    // Holds one turn for its lifetime.
    class Turn {
    public:
        explicit Turn(TurnQueue& queue) : queue_(queue) { queue_.enter(); }
        ~Turn() { queue_.leave(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        TurnQueue& queue_;
    };

    // Turns asked for and not yet given.
    std::size_t waitingCount();

private:
    struct Waiter {
        std::condition_variable granted;
        bool ready = false;
    };

    void enter();
    void leave();

    std::mutex mutex_;
    bool busy_ = false;
    // In order of asking; a waiter whose turn has come removes its own entry.
    std::list<Waiter> waiting_;
};

}  // namespace zel
