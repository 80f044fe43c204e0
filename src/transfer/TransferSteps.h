#pragma once

// What programming, reading and erasing share: the report sizes, the erase
// step and the erase report. Internal to the transfer library.
#include <cstddef>
#include <cstdint>

#include "report/ReportBuffer.h"
#include "report/ReportIds.h"

namespace zel::transfer_steps {

// A transfer's result when an erase got no answer in time.
inline constexpr int kEraseTimeout = -1;

// An erase clears the 64 bytes from its address up.
inline constexpr std::uint32_t kEraseStep = 64;

// The most data bytes one read or write report carries: 37-byte flash
// reports, 24-byte EEPROM reports.
inline constexpr std::uint32_t blockSize(MemoryType type) {
    return type == MemoryType::Flash ? 32 : 20;
}

inline std::uint8_t byteOf(std::uint32_t value, int index) {
    return static_cast<std::uint8_t>((value >> (8 * index)) & 0xFF);
}

inline ReportBuffer eraseRequest(std::uint32_t address) {
    ReportBuffer request;
    request.build(HID_REPORT_ERASE_MEMORY, 3, {byteOf(address, 0), byteOf(address, 1), byteOf(address, 2)});
    return request;
}

}  // namespace zel::transfer_steps
