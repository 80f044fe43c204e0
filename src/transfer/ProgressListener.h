#pragma once

#include <cstdint>
#include <string>

namespace zel {

// What a memory transfer reports to its listener.
enum class ProgressCode : std::uint8_t {
    Done = 0,      // a: the operation, b: 0
    Erasing = 1,   // a: number of steps, b: current step
    Writing = 2,   // a: number of steps, b: current step
    Reading = 3,   // a: number of steps, b: current step
    Failed = 255,  // a: the operation, b: the error code
};

// The operation named in Done and Failed.
inline constexpr int kOperationErase = 1;
inline constexpr int kOperationWriteFile = 2;
inline constexpr int kOperationRead = 3;

// Why a transfer failed, where its code alone does not say it.
enum class FailureCause : std::uint8_t {
    BadFile,     // the HEX file was refused before anything was sent: nothing written
    ModuleGone,  // the module went away during the transfer
};

// Receives progress and results of the memory transfers, in the transferring
// thread while the controller's operation lock is held. `quiet` is what the
// caller of the transfer passed: 0 from a window, 1 for a network client.
class ProgressListener {
public:
    virtual ~ProgressListener() = default;
    virtual void notify(std::uint8_t quiet, ProgressCode code, int a, int b) = 0;
    // Comes just before the Failed notification it explains. `detail` is the
    // HEX reader's message naming the bad line, or empty. A listener that
    // shows only codes need not care.
    virtual void explainFailure(std::uint8_t /*quiet*/, FailureCause /*cause*/, const std::string& /*detail*/) {}
};

}  // namespace zel
