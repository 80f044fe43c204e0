// Reading memory into an Intel HEX file, and erasing flash, report by report.

#include <algorithm>
#include <cstdio>

#include "hex/HexFileWriter.h"
#include "runtime/DebugLog.h"
#include "transfer/MemoryTransfer.h"
#include "transfer/TransferSteps.h"

namespace zel {
namespace {

using namespace transfer_steps;

// Steps are announced in 32-byte units for every read and 64-byte units for an erase.
constexpr std::uint32_t kReadStepUnit = 32;

// Where the answer's length byte lies; the data follow it.
std::size_t answerLengthIndex(MemoryType type) {
    // Flash answers have one more byte ahead of the length, just as flash requests carry a third
    // address byte. The data begin at index 5 or 4, so a 37-byte flash report has room for 32 of
    // them and a 24-byte EEPROM report for 20.
    return type == MemoryType::Flash ? 4 : 3;
}

ReportBuffer readRequest(MemoryType type, std::uint32_t address) {
    ReportBuffer request;
    auto id = DeviceController::readReportId(type);
    auto count = static_cast<std::uint8_t>(transfer_steps::blockSize(type));
    // The address goes out low byte first: flash address 0x012345 is sent as 45, 23, 01 and then
    // the count 32. An EEPROM request has two address bytes and the count 20.
    if (type == MemoryType::Flash) {
        request.build(id, 4, {byteOf(address, 0), byteOf(address, 1), byteOf(address, 2), count});
    } else {
        request.build(id, 3, {byteOf(address, 0), byteOf(address, 1), count});
    }
    return request;
}

// The next block address, or nothing when the address space ends first.
bool advance(std::uint32_t& address, std::uint32_t step) {
    // Tested before adding, because the sum could wrap: with step 32, address 0xFFFFFFE0 is above
    // 0xFFFFFFDF and ends the loop, whereas adding would give 0, below the end again, and the run
    // would start over.
    if (address > 0xFFFFFFFFu - step) return false;
    address += step;
    return true;
}

}  // namespace

// A memory type that is not allowed gives false and no notification. Past that check the code from
// readRange picks the outcome, which is logged and notified while the lock is still held.
bool MemoryTransfer::readToHexFile(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t start,
                                     std::uint32_t end) {
    if (!controller_.isMemoryTypeAllowed(type)) return false;
    LockHolder hold(controller_.operationLock());
    int code = readRange(quiet, type, path, start, end);
    // readRange returns the same timeout code for a lost module as for a slow one, so the module's
    // state is asked for separately here.
    if (code != 0 && moduleGone()) {
        DebugLog::print(0, "Error occured reading: %d (type=%d): %s\n", code, static_cast<int>(type), kModuleWentAway);
        explainFailure(quiet, FailureCause::ModuleGone, {});
        notifyProgress(quiet, ProgressCode::Failed, kOperationRead, code);
    } else if (code != 0) {
        DebugLog::print(0, "Error occured reading: %d (type=%d)\n", code, static_cast<int>(type));
        notifyProgress(quiet, ProgressCode::Failed, kOperationRead, code);
    } else {
        DebugLog::print(0, "Reading succesfull: %d (type=%d)\n", 0, static_cast<int>(type));
        notifyProgress(quiet, ProgressCode::Done, kOperationRead, 0);
    }
    return code == 0;
}

int MemoryTransfer::readRange(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t start,
                                std::uint32_t end) {
    // Checked before the file is created, so an empty or reversed range leaves no file behind. It
    // also keeps end - start from wrapping and lets the loop read its first block without a test.
    if (end <= start) return kBadRange;
    const int steps = static_cast<int>((end - start) / kReadStepUnit);
    HexFileWriter file;
    if (!file.create(path)) return kFileNotCreated;

    const std::uint32_t block = transfer_steps::blockSize(type);
    const std::size_t lengthIndex = answerLengthIndex(type);
    std::uint32_t address = start;
    do {
        // Progress counts 32-byte units even where blocks are smaller: EEPROM reads at offsets 0,
        // 20 and 40 announce steps 1, 1 and 2.
        notifyProgress(quiet, ProgressCode::Reading, steps, static_cast<int>((address - start) / kReadStepUnit + 1));
        ReplyWait::Answer answer = controller_.sendAndWait(readRequest(type, address));
        if (answer.status == ReplyWait::kPending) {
            // The file says why it ends, for whoever finds it later.
            file.writeLine(moduleGone() ? "ERROR: the module went away" : "ERROR: timeout");
            file.abandon();
            return kReadTimeout;
        }
        if (answer.status != 0) {
            char line[64];
            // The file gets the status in hexadecimal and the caller logs it in decimal, so status
            // 16 appears as 10 here and as 16 in the log.
            std::snprintf(line, sizeof line, "ERROR: device responded with %x", answer.status);
            file.writeLine(line);
            file.abandon();
            return answer.status;
        }
        // The record holds the bytes the answer declares, as far as the answer carries them.
        const ReportBuffer& reply = answer.report;
        // A 37-byte flash reply carries 37 - 4 - 1 = 32 bytes: if it declares 40, 32 are recorded,
        // and if it declares 20, 20 are. Comparing first keeps the unsigned subtraction from
        // wrapping on a short reply.
        std::size_t carried = reply.length() > lengthIndex + 1 ? reply.length() - lengthIndex - 1 : 0;
        std::size_t count = std::min<std::size_t>(reply.at(lengthIndex), carried);
        file.writeDataRecord(address, reply.data() + lengthIndex + 1, count);
    } while (advance(address, block) && address < end);
    file.finish();
    return 0;
}

void MemoryTransfer::eraseRange(std::uint8_t quiet, std::uint32_t start, std::uint32_t end) {
    if (!controller_.isFlasherMode()) return;
    LockHolder hold(controller_.operationLock());
    int code = eraseSteps(quiet, start, end);
    if (code != 0 && moduleGone()) {
        DebugLog::print(0, "Error occured erasing: %d: %s\n", code, kModuleWentAway);
        explainFailure(quiet, FailureCause::ModuleGone, {});
        notifyProgress(quiet, ProgressCode::Failed, kOperationErase, code);
    } else if (code != 0) {
        DebugLog::print(0, "Error occured erasing: %d\n", code);
        notifyProgress(quiet, ProgressCode::Failed, kOperationErase, code);
    } else {
        DebugLog::print(0, "Erasing succesfull: %d\n", 0);
        notifyProgress(quiet, ProgressCode::Done, kOperationErase, 0);
    }
}

int MemoryTransfer::eraseSteps(std::uint8_t quiet, std::uint32_t start, std::uint32_t end) {
    if (end <= start) return kBadRange;
    const int steps = static_cast<int>((end - start) / kEraseStep);
    std::uint32_t address = start;
    // Erases are whole steps, so the last one can clear bytes at and above the end: for 0 to 65
    // they start at 0 and 64 and clear up to 127.
    do {
        notifyProgress(quiet, ProgressCode::Erasing, steps, static_cast<int>((address - start) / kEraseStep + 1));
        ReplyWait::Answer answer = eraseAndWait(address);
        if (answer.status == ReplyWait::kPending) return kEraseTimeout;
        if (answer.status != 0) return answer.status;
    } while (advance(address, kEraseStep) && address < end);
    return 0;
}

void MemoryTransfer::setProgressListener(ProgressListener* listener) {
    // Transfers hold this lock throughout, so a change of listener waits for a running one to end
    // and cannot fall between its notifications.
    LockHolder hold(controller_.operationLock());
    progressListener_ = listener;
}

void MemoryTransfer::notifyProgress(std::uint8_t quiet, ProgressCode code, int a, int b) {
    if (progressListener_ != nullptr) progressListener_->notify(quiet, code, a, b);
}

void MemoryTransfer::explainFailure(std::uint8_t quiet, FailureCause cause, const std::string& detail) {
    if (progressListener_ != nullptr) progressListener_->explainFailure(quiet, cause, detail);
}

bool MemoryTransfer::moduleGone() const { return controller_.isModuleGone(); }

}  // namespace zel
