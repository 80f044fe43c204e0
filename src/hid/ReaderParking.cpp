#include "hid/ReaderParking.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

void ReaderParking::makeSignal() {
    if (!signal_.valid()) signal_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void ReaderParking::enterRead() {
    bool ask = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++reading_;
        ++visits_;
        ask = !parked_ && !signalled_ && signal_.valid();
        if (ask) signalled_ = true;
    }
    if (!ask) return;
    std::uint64_t one = 1;
    while (::write(signal_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ReaderParking::leaveRead(bool readerNeeded) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        --reading_;
        if (!readerNeeded || (!parked_ && !signalled_)) return;
        comeBack_ = true;
    }
    changed_.notify_all();
}

void ReaderParking::park(const std::function<bool()>& keepGoing) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t count = 0;
    while (::read(signal_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    signalled_ = false;
    // A thread has begun to read: even if it is done already, more usually follow.
    parked_ = true;
    while (keepGoing()) {
        std::uint64_t seen = visits_;
        if (changed_.wait_for(lock, linger_, [&] { return comeBack_ || !keepGoing(); })) break;
        if (reading_ == 0 && visits_ == seen) break;  // quiet for a whole linger
    }
    parked_ = false;
    comeBack_ = false;
}

void ReaderParking::wakeForClose() {
    { std::lock_guard<std::mutex> guard(mutex_); }
    changed_.notify_all();
}

}  // namespace zel
