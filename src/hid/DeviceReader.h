#pragma once

// Inside the HID layer only: how the port takes reports off its descriptor.

#include <cstddef>
#include <vector>

#include "report/ReportBuffer.h"

namespace zel {

// One report as read: `count` bytes came from the device, the rest are zeros.
struct ReceivedReport {
    ReportBuffer report;
    std::size_t count = 0;
};

// Takes whole reports from the device: one per read() from a hidraw node (it
// hands out one report per read), and from a socket every packet it holds, up
// to a batch, in one call. A short report stays completed with zeros.
class DeviceReader {
public:
    DeviceReader(int fd, bool isSocket, std::size_t length);

    // Appends what the device has now to `batch` without waiting. False once the
    // device has ended (end of the connection, or a failed read: the device is gone).
    bool readAvailable(std::vector<ReceivedReport>& batch);

    enum class Waited { Read, NothingYet, Ended };
    // True when receiveWaiting can be used: a socket whose receive time limit
    // could be set. A hidraw node is waited for with poll() instead.
    bool canWaitInReceive() const { return receiveLimitMs_ > 0; }
    // Blocks in the receive itself for up to `limitMs` (at least 1) and takes
    // one report: one system call per answer, as a client without a reader
    // thread would make. Shutting the socket down ends the wait at once (Ended).
    Waited receiveWaiting(std::vector<ReceivedReport>& batch, int limitMs);

private:
    static constexpr unsigned kBatch = 64;

    bool readOne(std::vector<ReceivedReport>& batch);
    // Every packet the socket holds now, up to a batch, in one recvmmsg.
    bool receiveAll(std::vector<ReceivedReport>& batch);
    void keep(ReportBuffer report, std::size_t count, std::vector<ReceivedReport>& batch) const;
    bool setReceiveLimit(int limitMs);

    int fd_;
    bool isSocket_;
    std::size_t length_;
    std::vector<ReportBuffer> slots_;
    int receiveLimitMs_ = 0;  // the socket's receive time limit now; 0: none could be set
};

}  // namespace zel
