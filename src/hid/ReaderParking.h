#pragma once

// Inside the HID layer only: how the port's reader stands aside while threads
// that wait for answers read the device themselves.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "hid/UniqueFd.h"

namespace zel {

// A reader that polled the device while another thread reads it would be woken
// by every answer for nothing: two needless wake-ups per request, which on a
// busy machine cost as much as the module's round trip. So the first waiting
// thread asks the reader to park (one eventfd signal), and the reader stays
// off the device until no thread has read it for a linger, or at once when a
// waiting read ends without its answer (reports it queued, or the device ended),
// or when the port closes. Meanwhile the waiting threads are the readers; a
// report that comes between their waits is read by the next one, or by the
// reader once the linger has passed.
class ReaderParking {
public:
    // Long enough to span the gap between one request's answer and the next
    // request; short, as a report that comes meanwhile waits for it.
    static constexpr std::chrono::milliseconds kLinger{5};

    explicit ReaderParking(std::chrono::milliseconds linger = kLinger) : linger_(linger) {}

    // Makes the signal descriptor once; without it the reader is never asked to park.
    void makeSignal();
    // The descriptor the reader polls beside the device: readable when asked to park.
    int signalFd() const { return signal_.get(); }

    // A thread starts reading the device for its answer.
    void enterRead();
    // It stops; `readerNeeded`: the reader comes back now rather than after the linger
    // (the wait is not over, or the device has ended).
    void leaveRead(bool readerNeeded);

    // The reader, woken by signalFd(): takes the signal and parks until the
    // waiting threads have been quiet for a linger, a waiting read has ended
    // without its answer, or `keepGoing` turns false (wakeForClose wakes it for that).
    void park(const std::function<bool()>& keepGoing);
    // Wakes a parked reader so that it looks at `keepGoing` again.
    void wakeForClose();

private:
    const std::chrono::milliseconds linger_;
    std::mutex mutex_;
    std::condition_variable changed_;
    UniqueFd signal_;
    int reading_ = 0;             // threads inside a waiting read
    std::uint64_t visits_ = 0;    // waiting reads begun so far
    bool parked_ = false;         // the reader is off the device
    bool signalled_ = false;      // asked and not yet taken
    bool comeBack_ = false;       // a waiting read ended without its answer
};

}  // namespace zel
