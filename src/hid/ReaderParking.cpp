/*
 * Passes the reading of the device between the port's reader and the threads waiting for answers.
 * enterRead() signals once, the reader answers with park(), and leaveRead() or a quiet linger
 * sends it back; the counts and flags change only under the mutex.
 */
#include "hid/ReaderParking.h"

#include "hid/EventSignal.h"

namespace zel {

void ReaderParking::makeSignal() {
    if (!signal_.valid()) signal_.reset(makeEventSignal());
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
    if (ask) raiseEventSignal(signal_.get());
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
    takeEventSignal(signal_.get());
    signalled_ = false;
    // A thread has begun to read: even if it is done already, more usually follow.
    parked_ = true;
    while (keepGoing()) {
        // Catches a read that began and ended within the linger, which reading_ == 0 alone would
        // miss.
        std::uint64_t seen = visits_;
        if (changed_.wait_for(lock, linger_, [&] { return comeBack_ || !keepGoing(); })) break;
        if (reading_ == 0 && visits_ == seen) break;  // quiet for a whole linger
    }
    parked_ = false;
    comeBack_ = false;
}

// Taking the mutex lets a reader that has just tested keepGoing reach its wait first, so the
// notification is not lost.
void ReaderParking::wakeForClose() {
    { std::lock_guard<std::mutex> guard(mutex_); }
    changed_.notify_all();
}

}  // namespace zel
