/*
 * Builds reports in place and compares their leading bytes; both public comparisons go through
 * equalsRange.
 */
#include "report/ReportBuffer.h"

#include <algorithm>

namespace zel {

void ReportBuffer::build(std::uint8_t id, std::size_t payloadLength, std::initializer_list<std::uint8_t> leading) {
    bytes_.assign(payloadLength + 1, 0);
    bytes_[0] = id;
    // Clamped to the payload: with a payload of 2 and three leading bytes, the third is dropped
    // and the length is 3.
    std::size_t copied = std::min(leading.size(), payloadLength);
    std::copy_n(leading.begin(), copied, bytes_.begin() + 1);
}

// `count` is an end index, not a length: from 1 with count 4 compares bytes 1, 2 and 3.
bool ReportBuffer::equalsRange(const ReportBuffer& other, std::size_t from, std::size_t count) const {
    if (bytes_.size() < count || other.bytes_.size() < count) return false;
    return std::equal(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(count),
                      other.bytes_.begin() + static_cast<std::ptrdiff_t>(from));
}

bool ReportBuffer::equalsFrom0(const ReportBuffer& other, std::size_t count) const {
    if (count == 0) return true;
    return equalsRange(other, 0, count);
}

bool ReportBuffer::equalsFrom1(const ReportBuffer& other, std::size_t count) const {
    // Count 0 would put the start of the range behind its end.
    if (count < 2) return true;
    return equalsRange(other, 1, count);
}

}  // namespace zel
