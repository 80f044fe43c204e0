#pragma once

#include <mutex>

namespace zel {

// A recursive mutual-exclusion lock: the thread that holds it may enter again,
// and it is free for others after as many leaves as enters.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    virtual ~Lock() = default;

    // True when the lock is held afterwards; false (not held) when the platform fails.
    bool enter() noexcept;
    void leave() noexcept;

    // For std::lock_guard / std::unique_lock.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a Lock for the life of a scope; knows whether entering worked.
class LockHolder {
public:
    explicit LockHolder(Lock& lock) : lock_(lock), held_(lock.enter()) {}
    ~LockHolder() {
        if (held_) lock_.leave();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }

private:
    Lock& lock_;
    bool held_;
};

}  // namespace zel
