#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace zel {

// One HID report as owned bytes; byte 0 is the report id.
// Copying a buffer copies the bytes. An empty buffer has length 0.
class ReportBuffer {
public:
    ReportBuffer() = default;
    // `size` bytes, all zero.
    explicit ReportBuffer(std::size_t size) : bytes_(size, 0) {}
    ReportBuffer(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    virtual ~ReportBuffer() = default;
    ReportBuffer(const ReportBuffer&) = default;
    ReportBuffer& operator=(const ReportBuffer&) = default;
    ReportBuffer(ReportBuffer&&) noexcept = default;
    ReportBuffer& operator=(ReportBuffer&&) noexcept = default;

    // Replaces the contents with id, then `leading`, then zeros up to a payload of
    // `payloadLength` bytes: length becomes payloadLength + 1. Leading bytes beyond
    // the payload are ignored.
    void build(std::uint8_t id, std::size_t payloadLength, std::initializer_list<std::uint8_t> leading = {});

    // The byte at `index`, or 0xFF beyond the end.
    std::uint8_t at(std::size_t index) const { return index < bytes_.size() ? bytes_[index] : 0xFF; }
    // Writes a byte inside the buffer; ignored beyond the end.
    void set(std::size_t index, std::uint8_t value) {
        if (index < bytes_.size()) bytes_[index] = value;
    }

    std::uint32_t length() const { return static_cast<std::uint32_t>(bytes_.size()); }
    bool empty() const { return bytes_.empty(); }
    std::uint8_t id() const { return at(0); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // Bytes 0..count-1 equal; false when either buffer is shorter; count 0 is true.
    bool equalsFrom0(const ReportBuffer& other, std::size_t count) const;
    // Bytes 1..count-1 equal; false when either buffer is shorter; count below 2 is true.
    bool equalsFrom1(const ReportBuffer& other, std::size_t count) const;

    bool operator==(const ReportBuffer& other) const { return bytes_ == other.bytes_; }

private:
    bool equalsRange(const ReportBuffer& other, std::size_t from, std::size_t count) const;

    std::vector<std::uint8_t> bytes_;
};

}  // namespace zel
