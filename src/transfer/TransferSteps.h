#pragma once

// What programming, reading and erasing share: their result codes, the report
// sizes, the erase step and the erase report. Internal to the transfer library.
#include <cstddef>
#include <cstdint>

#include "report/ReportBuffer.h"
#include "report/ReportIds.h"

namespace zel::transfer_steps {

// A transfer's results besides 0 (done) and the module's own error status.
// The numbers are the ones users know from the log and the status line, so
// some stand for different faults in different transfers.
inline constexpr int kBadFile = -100;   // programming: the HEX file cannot be read
inline constexpr int kBadRange = -100;  // reading, erasing: the end is not above the start
inline constexpr int kEraseTimeout = -1;
inline constexpr int kFileNotCreated = -1;  // reading: the HEX file cannot be written
inline constexpr int kBadRecordInErasePass = -2;
inline constexpr int kReadTimeout = -2;
inline constexpr int kClosingEraseTimeoutOrMismatch = -3;
inline constexpr int kWriteTimeout = -14;
inline constexpr int kBadRecordInWritePass = -15;

// Added to the log line of a transfer that failed because the module went away.
inline constexpr const char* kModuleWentAway = "the module went away";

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
