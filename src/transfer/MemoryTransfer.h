#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceController.h"
#include "device/ReplyWait.h"
#include "report/ReportIds.h"
#include "transfer/ProgressListener.h"

namespace zel {

class CheckedHexFile;

// Moves memory to and from the module over its controller: programs Intel HEX
// files into flash or an EEPROM, reads memory into HEX files and erases flash,
// report by report, each run under the controller's operation lock.
class MemoryTransfer {
public:
    // A transfer limit of "none": every address is below it.
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

    explicit MemoryTransfer(DeviceController& controller) : controller_(controller) {}

    // Progress and outcomes go to `listener` (or nowhere, with null).
    void setProgressListener(ProgressListener* listener);

    // Programs an Intel HEX file into flash (flasher mode) or an EEPROM (keyboard mode).
    // Data at or above `limit` is neither erased nor written. The whole file is
    // read and checked first: from a damaged file nothing is sent at all.
    bool writeHexFile(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t limit = kNoLimit);
    // The same for a file its caller has read and checked already (a file that
    // failed its check is reported like a damaged one).
    bool writeHexFile(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file,
                      std::uint32_t limit = kNoLimit);
    // Reads [start, end) into an Intel HEX file, in whole read blocks.
    bool readToHexFile(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t start,
                       std::uint32_t end);
    // Erases flash from start in 64-byte steps while below end.
    void eraseRange(std::uint8_t quiet, std::uint32_t start, std::uint32_t end);

private:
    int programFile(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file, std::uint32_t limit);
    int erasePass(std::uint8_t quiet, const CheckedHexFile& file, std::uint32_t limit);
    int writePass(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file, std::uint32_t limit);
    void reportWriteFailure(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file, int code);
    int writeBlock(MemoryType type, std::uint32_t address, const std::uint8_t* data, std::size_t count);
    int readRange(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t start,
                  std::uint32_t end);
    int eraseSteps(std::uint8_t quiet, std::uint32_t start, std::uint32_t end);
    void sendErase(std::uint32_t address);
    ReplyWait::Answer eraseAndWait(std::uint32_t address);
    void notifyProgress(std::uint8_t quiet, ProgressCode code, int a, int b);
    void explainFailure(std::uint8_t quiet, FailureCause cause, const std::string& detail);
    // The module went away (its device ended, or its owner gave it up as lost).
    bool moduleGone() const;

    DeviceController& controller_;
    ProgressListener* progressListener_ = nullptr;  // under the controller's operation lock
};

}  // namespace zel
