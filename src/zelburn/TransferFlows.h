#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zelburn/FileCompare.h"
#include "zelburn/FlasherView.h"
#include "zelburn/JobRunner.h"
#include "zelburn/ModuleConnection.h"
#include "zelburn/TransferStatus.h"

namespace zel {

class CheckedHexFile;

// How the last flow ended, for the command line's exit status.
enum class FlowOutcome {
    None,          // no flow ran yet
    NotConnected,  // "Connect first!"
    Refused,       // not allowed in this mode
    Cancelled,     // a dialog was cancelled or a switch not confirmed
    BadRange,      // start not below end
    Succeeded,
    Failed,
};

// What the transfer flows use of the flasher that runs them.
class FlowHost {
public:
    virtual ~FlowHost() = default;
    // The flasher is busy with a flow (its buttons are off) or free again.
    virtual void setBusy(bool busy) = 0;
    virtual void finish(FlowOutcome outcome) = 0;
};

// The flasher's memory transfers from its buttons: each asks its questions on
// the window's thread, runs its transfer as a job and shows the outcome
// (through TransferStatus) when the job has ended. The caller makes sure that
// a module is connected and no flow is running.
class TransferFlows {
public:
    // The limit of a flash write unless the user wants it all.
    static constexpr std::uint32_t kFlashLimit = 0xF000;
    // Reads and compares end here at most: the 24-bit addresses of the module's
    // HEX files, configuration bytes at 0x300000 included.
    static constexpr std::uint32_t kMaxRangeEnd = 0x1000000;

    // Reads and checks the HEX file a write programs (on the job's thread).
    using HexFileSource = std::function<std::shared_ptr<const CheckedHexFile>(const std::string& path)>;

    TransferFlows(FlasherView& view, JobRunner& jobs, TransferStatus& status, FlowHost& host);

    void setHexFileSource(HexFileSource source) { hexFiles_ = std::move(source); }

    void writeHex(ModuleConnection& module);
    void eraseFlash(ModuleConnection& module);
    void read(ModuleConnection& module);
    void compare(ModuleConnection& module);
    // A read without dialogs: same transfer, progress and result message as the read flow.
    void readRange(ModuleConnection& module, MemoryType type, const std::string& path, std::uint32_t from,
                   std::uint32_t to);

    const CompareResult& lastCompare() const { return compareResult_; }

private:
    std::optional<MemoryType> askMemoryType(ModuleConnection& module);
    bool refuseBadRange(std::uint32_t start, std::uint32_t end);
    void runTransfer(std::function<void()> work, std::function<void()> afterMessage = {});

    FlasherView& view_;
    JobRunner& jobs_;
    TransferStatus& status_;
    FlowHost& host_;
    HexFileSource hexFiles_;
    CompareResult compareResult_;
};

}  // namespace zel
