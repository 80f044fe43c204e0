#pragma once

#include <atomic>
#include <optional>

namespace zel::web {

// Places for connections of one kind, at most `limit` at a time. A Slot
// holds one place and gives it back when it goes; the ConnectionSlots must
// outlive every Slot it gave.
class ConnectionSlots {
public:
    class Slot {
    public:
        Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Slot& operator=(Slot&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = other.owner_;
                other.owner_ = nullptr;
            }
            return *this;
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }

        // Gives the place back now.
        void release() {
            if (owner_ != nullptr) owner_->inUse_.fetch_sub(1);
            owner_ = nullptr;
        }

    private:
        friend class ConnectionSlots;
        explicit Slot(ConnectionSlots* owner) : owner_(owner) {}
        ConnectionSlots* owner_;
    };

    explicit ConnectionSlots(int limit) : limit_(limit) {}
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // A place, or nothing when all are taken.
    std::optional<Slot> take() {
        int used = inUse_.load();
        do {
            if (used >= limit_) return std::nullopt;
        } while (!inUse_.compare_exchange_weak(used, used + 1));
        return Slot(this);
    }

    int inUse() const { return inUse_.load(); }
    int limit() const { return limit_; }

private:
    const int limit_;
    std::atomic<int> inUse_{0};
};

}  // namespace zel::web
