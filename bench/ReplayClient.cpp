/*
 * Replays recorded requests against a device path in lock step, on the calling thread: write one,
 * block until its answer is read, check it, go on. The read time limit is set once, before the
 * first request, so the loop itself makes just one write and one read per exchange unless a signal
 * interrupts. The first failure ends the replay, and the outcome then holds the reason and the
 * number of answers accepted so far.
 */
#include "ReplayClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hid/HidDeviceOpen.h"

namespace zel::bench {
namespace {

// The error number is passed by value, so it is fixed before building the string can change errno.
std::string describe(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// One blocking read that gives up after the limit, without a poll per answer:
// the floor should pay no more system calls than the exchange needs.
bool limitReads(int fd, bool isSocket, std::chrono::milliseconds limit) {
    if (!isSocket) return true;  // a hidraw node: the module answers or the run is lost anyway
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
    // Only the remainder goes here, as microseconds must stay below a million: 1500 ms becomes 1 s
    // and 500000 us. A limit of zero would mean waiting without end.
    wait.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

// Repeats a call that a signal interrupted; any other failure returns with errno still set for the
// caller.
ssize_t retrying(auto call) {
    ssize_t count;
    do {
        count = call();
    } while (count < 0 && errno == EINTR);
    return count;
}

}  // namespace

ReplayOutcome replayRequests(const std::string& devicePath, const std::vector<std::vector<std::uint8_t>>& requests,
                             std::chrono::milliseconds answerLimit) {
    ReplayOutcome outcome;
    OpenedHidDevice device = openHidDevice(devicePath);
    if (!device.fd.valid()) {
        outcome.failure = describe(("cannot open " + devicePath).c_str(), device.error);
        return outcome;
    }
    const int fd = device.fd.get();
    if (!limitReads(fd, device.isSocket, answerLimit)) {
        outcome.failure = describe("SO_RCVTIMEO", errno);
        return outcome;
    }
    std::vector<std::uint8_t> answer(4096);
    for (const std::vector<std::uint8_t>& request : requests) {
        ssize_t sent = retrying([&] { return ::write(fd, request.data(), request.size()); });
        if (sent != static_cast<ssize_t>(request.size())) {
            outcome.failure = sent < 0 ? describe("write", errno) : "short write";
            return outcome;
        }
        ssize_t got = retrying([&] { return ::read(fd, answer.data(), answer.size()); });
        if (got <= 0) {
            // Zero is tested first because an end of stream does not set errno. On a socket,
            // EAGAIN here means that the receive time limit ran out.
            outcome.failure = got == 0                                  ? "the module closed the connection"
                              : errno == EAGAIN || errno == EWOULDBLOCK ? "no answer in time"
                                                                        : describe("read", errno);
            return outcome;
        }
        // The first byte is the report id, and an empty request has none to compare.
        if (request.empty() || answer[0] != request[0]) {
            outcome.failure = "answer " + std::to_string(outcome.answered + 1) + " is not its request's";
            return outcome;
        }
        ++outcome.answered;
    }
    return outcome;
}

}  // namespace zel::bench
