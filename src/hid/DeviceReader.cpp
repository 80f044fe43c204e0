#include "hid/DeviceReader.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace zel {
namespace {

// Reads longer than this are not delivered, as the module's reports never are.
constexpr std::size_t kLongestDeliveredRead = 99;

// The receive limit a socket starts with: the waiting thread looks up from the
// socket this often, and sets a shorter limit only for the end of its wait.
constexpr int kStartingReceiveLimitMs = 100;

}  // namespace

DeviceReader::DeviceReader(int fd, bool isSocket, std::size_t length) : fd_(fd), isSocket_(isSocket), length_(length) {
    if (isSocket_) setReceiveLimit(kStartingReceiveLimitMs);
}

bool DeviceReader::readAvailable(std::vector<ReceivedReport>& batch) {
    return isSocket_ ? receiveAll(batch) : readOne(batch);
}

DeviceReader::Waited DeviceReader::receiveWaiting(std::vector<ReceivedReport>& batch, int limitMs) {
    // Waits of up to the starting limit take it as their own; a failed change
    // keeps the limit there was, and the caller's deadline check cuts it short.
    int wanted = std::clamp(limitMs, 1, kStartingReceiveLimitMs);  // 0 would mean no limit at all
    if (wanted != receiveLimitMs_) setReceiveLimit(wanted);
    // One packet: whatever follows the answer is read by the next wait or the reader.
    ReportBuffer report(length_);
    // MSG_TRUNC: the length of a packet longer than the buffer is its real one.
    ssize_t count = ::recv(fd_, report.data(), length_, MSG_TRUNC);
    if (count == 0) return Waited::Ended;  // the end of the connection, or a shutdown
    if (count < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Waited::NothingYet : Waited::Ended;
    keep(std::move(report), static_cast<std::size_t>(count), batch);
    return Waited::Read;
}

bool DeviceReader::readOne(std::vector<ReceivedReport>& batch) {
    ReportBuffer report(length_);
    ssize_t count = ::read(fd_, report.data(), length_);
    if (count < 0) return errno == EINTR || errno == EAGAIN;
    if (count == 0) return false;
    keep(std::move(report), static_cast<std::size_t>(count), batch);
    return true;
}

bool DeviceReader::receiveAll(std::vector<ReceivedReport>& batch) {
    // The slots stay between calls; only the ones handed on are made anew.
    while (slots_.size() < kBatch) slots_.emplace_back(length_);
    std::array<iovec, kBatch> pieces{};
    std::array<mmsghdr, kBatch> headers{};
    for (unsigned i = 0; i < kBatch; ++i) {
        if (slots_[i].length() != length_) slots_[i] = ReportBuffer(length_);
        pieces[i] = {slots_[i].data(), length_};
        headers[i].msg_hdr.msg_iov = &pieces[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC: the length of a packet longer than the slot is its real one.
    int got = ::recvmmsg(fd_, headers.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    for (int i = 0; i < got; ++i) {
        std::size_t count = headers[i].msg_len;
        if (count == 0) return false;  // the end of the connection
        keep(std::move(slots_[i]), count, batch);
    }
    return true;
}

// A packet longer than one report was cut by the read: it is dropped rather
// than handed on truncated.
void DeviceReader::keep(ReportBuffer report, std::size_t count, std::vector<ReceivedReport>& batch) const {
    if (count > length_ || count > kLongestDeliveredRead) return;
    batch.push_back(ReceivedReport{std::move(report), count});
}

bool DeviceReader::setReceiveLimit(int limitMs) {
    timeval limit{};
    limit.tv_sec = limitMs / 1000;
    limit.tv_usec = static_cast<suseconds_t>(limitMs % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
    receiveLimitMs_ = limitMs;
    return true;
}

}  // namespace zel
