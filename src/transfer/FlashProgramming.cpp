// Programming an Intel HEX file into flash or an EEPROM, report by report.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "hex/CheckedHexFile.h"
#include "runtime/DebugLog.h"
#include "transfer/MemoryTransfer.h"
#include "transfer/TransferSteps.h"

namespace zel {
namespace {

using namespace transfer_steps;

constexpr std::uint32_t kRecoveryEraseAddress = 0x2000;
constexpr auto kClosingErasePause = std::chrono::milliseconds(50);

// A file that failed its check gives the code its fault had when the passes
// found it record by record: a file that cannot be read -100, a bad record in
// the first pass over the records.
int badFileCode(MemoryType type, const CheckedHexFile& file) {
    switch (file.fault()) {
        case CheckedHexFile::Fault::BadRecord:
        case CheckedHexFile::Fault::NoEndRecord:
            return type == MemoryType::Flash ? kBadRecordInErasePass : kBadRecordInWritePass;
        default: return kBadFile;
    }
}

}  // namespace

bool MemoryTransfer::writeHexFile(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t limit) {
    if (!controller_.isMemoryTypeAllowed(type)) return false;
    // Read before the operation lock is taken: nothing waits for the file.
    CheckedHexFile file(path);
    return writeHexFile(quiet, type, file, limit);
}

bool MemoryTransfer::writeHexFile(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file,
                                  std::uint32_t limit) {
    if (!controller_.isMemoryTypeAllowed(type)) return false;
    LockHolder hold(controller_.operationLock());
    int code = file.ok() ? programFile(quiet, type, file, limit) : badFileCode(type, file);
    if (code == 0) {
        DebugLog::print(0, "Writing file succesfull: %d (type=%d)\n", 0, static_cast<int>(type));
        notifyProgress(quiet, ProgressCode::Done, kOperationWriteFile, 0);
        return true;
    }
    reportWriteFailure(quiet, type, file, code);
    return false;
}

// A file that failed its check sent nothing and leaves a working program
// alone. Flash that a failed run has started to change gets the recovery
// erase, which a module that went away cannot take.
void MemoryTransfer::reportWriteFailure(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file, int code) {
    const int typeNumber = static_cast<int>(type);
    if (!file.ok()) {
        DebugLog::print(0, "%s\n", file.problem().c_str());
        DebugLog::print(0, "Error occured writing file: %d (nothing written)\n", code);
        explainFailure(quiet, FailureCause::BadFile, file.problem());
    } else if (moduleGone()) {
        DebugLog::print(0, "Error occured writing file: %d (type=%d): %s\n", code, typeNumber, kModuleWentAway);
        explainFailure(quiet, FailureCause::ModuleGone, {});
    } else if (type == MemoryType::Flash) {
        DebugLog::print(0, "Error occured writing file: %d > ERASING address x2000\n", code);
        sendErase(kRecoveryEraseAddress);
    } else {
        DebugLog::print(0, "Error occured writing file: %d (type=%d)\n", code, typeNumber);
    }
    notifyProgress(quiet, ProgressCode::Failed, kOperationWriteFile, code);
}

int MemoryTransfer::programFile(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file,
                                std::uint32_t limit) {
    if (type == MemoryType::Flash) {
        int code = erasePass(quiet, file, limit);
        if (code != 0) return code;
    }
    return writePass(quiet, type, file, limit);
}

// Erases every 64-byte step that the file's data starts in: a record that
// starts less than 64 bytes above the last erase counts as erased. A record
// longer than one write report is taken piece by piece, as the write pass
// sends it. A file without data records erases nothing.
int MemoryTransfer::erasePass(std::uint8_t quiet, const CheckedHexFile& file, std::uint32_t limit) {
    const std::size_t block = transfer_steps::blockSize(MemoryType::Flash);
    bool erasedAny = false;
    std::uint32_t lastErased = 0;
    std::uint32_t address = 0;
    int length = 0;
    bool lastStep = false;
    for (std::size_t index = 0; index < file.recordCount() && !lastStep; ++index) {
        const CheckedHexFile::Record record = file.record(index);
        notifyProgress(quiet, ProgressCode::Erasing, file.lineCount(), record.lineNumber + 1);
        const std::size_t recordLength = record.data.size();
        for (std::size_t offset = 0; !lastStep; offset += block) {
            address = record.address + static_cast<std::uint32_t>(offset);
            length = static_cast<int>(std::min(block, recordLength - offset));
            if (limit != kNoLimit) {
                if (address >= limit) {
                    DebugLog::print(1, "erase: end reached 1(%x)\n", address);
                    address = limit - kEraseStep;
                    lastStep = true;
                } else if (static_cast<std::uint64_t>(address) + kEraseStep >= limit) {
                    DebugLog::print(1, "erase: end reached 2(%x > %x)\n", address, limit - kEraseStep);
                    address = limit - kEraseStep;
                    lastStep = true;
                }
            }
            if (!erasedAny || address - lastErased > kEraseStep - 1) {
                ReplyWait::Answer answer = eraseAndWait(address);
                if (answer.status == ReplyWait::kPending) return kEraseTimeout;
                if (answer.status != 0) return answer.status;
                DebugLog::print(1, "erase: addr: %x (%d)\n", address, length);
                lastErased = address;
                erasedAny = true;
            } else {
                DebugLog::print(1, " jump: addr: %x (%d)\n", address, length);
            }
            if (offset + block >= recordLength) break;
        }
    }
    if (!erasedAny) return 0;

    // The closing erase repeats the erase for the address handled last.
    ReplyWait::Answer answer = eraseAndWait(address);
    if (answer.status == ReplyWait::kPending) return kClosingEraseTimeoutOrMismatch;
    std::this_thread::sleep_for(kClosingErasePause);
    if (answer.status != 0) return answer.status;
    DebugLog::print(0, "erase: addr: %x (%d)\n", address, length);
    return 0;
}

int MemoryTransfer::writePass(std::uint8_t quiet, MemoryType type, const CheckedHexFile& file, std::uint32_t limit) {
    const std::size_t block = transfer_steps::blockSize(type);
    for (std::size_t index = 0; index < file.recordCount(); ++index) {
        const CheckedHexFile::Record record = file.record(index);
        notifyProgress(quiet, ProgressCode::Writing, file.lineCount(), record.lineNumber + 1);
        const std::uint32_t address = record.address;
        std::size_t length = record.data.size();
        bool lastRecord = false;
        if (limit != kNoLimit) {
            if (address >= limit) {
                DebugLog::print(0, "write: jump1: %x \n", address);
                return 0;
            }
            if (address + static_cast<std::uint64_t>(length) >= limit) {
                length = limit - address;
                lastRecord = true;
                DebugLog::print(0, "write: jump2: %x (len=%d) \n", address, static_cast<int>(length));
            }
        }
        // A record longer than one report goes out in several reports, each verified.
        std::size_t offset = 0;
        do {
            std::size_t count = std::min(block, length - offset);
            int code = writeBlock(type, address + static_cast<std::uint32_t>(offset), record.data.data() + offset, count);
            if (code != 0) return code;
            offset += count;
        } while (offset < length);
        if (lastRecord) return 0;
    }
    return 0;
}

// One write report, waited for and compared with its answer: the module
// repeats the request (flash: all of it; an EEPROM: from byte 1 on, under the
// id of its data report).
int MemoryTransfer::writeBlock(MemoryType type, std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    ReportBuffer request;
    const auto length = static_cast<std::uint8_t>(count);
    std::size_t headerLength = 0;
    if (type == MemoryType::Flash) {
        request.build(DeviceController::writeReportId(type), 4 + count,
                      {byteOf(address, 0), byteOf(address, 1), byteOf(address, 2), length});
        headerLength = 5;
    } else {
        request.build(DeviceController::writeReportId(type), 3 + count, {byteOf(address, 0), byteOf(address, 1), length});
        headerLength = 4;
    }
    if (count > 0) std::memcpy(request.data() + headerLength, data, count);

    ReplyWait::Answer answer = controller_.sendAndWait(request);
    if (answer.status == ReplyWait::kPending) return kWriteTimeout;
    if (answer.status != 0) return answer.status;
    bool repeated = type == MemoryType::Flash ? answer.report.equalsFrom0(request, request.length())
                                              : answer.report.equalsFrom1(request, request.length());
    if (!repeated) return kClosingEraseTimeoutOrMismatch;
    DebugLog::print(1, "write: addr: %x (%d)\n", address, static_cast<int>(count));
    return 0;
}

void MemoryTransfer::sendErase(std::uint32_t address) {
    controller_.writeReport(transfer_steps::eraseRequest(address));
}

ReplyWait::Answer MemoryTransfer::eraseAndWait(std::uint32_t address) {
    return controller_.sendAndWait(transfer_steps::eraseRequest(address));
}

}  // namespace zel
