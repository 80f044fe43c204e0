#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "report/ReportIds.h"
#include "transfer/ProgressListener.h"

namespace zel {

class CheckedHexFile;

// Progress codes of the memory transfers, as their listener receives them.
namespace transfer_code {
inline constexpr int kDone = 0;
inline constexpr int kErasing = 1;
inline constexpr int kWriting = 2;
inline constexpr int kReading = 3;
inline constexpr int kFailed = 255;
}  // namespace transfer_code

// Operations that a Done or Failed notification names.
namespace transfer_operation {
inline constexpr int kErase = 1;
inline constexpr int kWriteFile = 2;
inline constexpr int kRead = 3;
}  // namespace transfer_operation

// Receives the memory transfers' progress and results, on the transferring
// thread (the window's worker, or a network client's thread).
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // Progress: a = number of steps, b = current step. Done: a = operation.
    // Failed: a = operation, b = error code.
    virtual void notify(int quiet, int code, std::int64_t a, std::int64_t b) = 0;
    // Why the failure notified next happened: a bad file (`detail` names the
    // line) or a module that went away.
    virtual void explainFailure(int /*quiet*/, FailureCause /*cause*/, const std::string& /*detail*/) {}
};

// What the interface the flasher opened says about itself.
struct ModuleIdentity {
    std::string manufacturer;
    std::string product;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t inputReportLength = 0;
    std::uint16_t outputReportLength = 0;
};

// One opened module: the port, its controller and, in keyboard mode, the TCP
// server. Destroying it tears them down: server first, then controller, then port.
class ModuleConnection {
public:
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

    virtual ~ModuleConnection() = default;

    virtual ModuleIdentity identity() const = 0;
    virtual bool isFlasherMode() const = 0;
    // The last start-up report reached the module.
    virtual bool lastWriteOk() const = 0;

    // Starts the line server for the controller; false when it could not listen.
    virtual bool startServer(int port, const std::string& listenAddress) = 0;
    // Detaches and destroys the server, if there is one.
    virtual void stopServer() = 0;

    // Programs a file read and checked beforehand; one that failed its check is
    // reported as a failure with nothing sent.
    virtual bool writeHexFile(int quiet, MemoryType type, const CheckedHexFile& file, std::uint32_t limit) = 0;
    virtual bool readToHexFile(int quiet, MemoryType type, const std::string& path, std::uint32_t start,
                               std::uint32_t end) = 0;
    virtual void eraseRange(int quiet, std::uint32_t start, std::uint32_t end) = 0;
    // Sends the mode-switch report and waits for the module's answer.
    virtual void switchMode() = 0;
};

struct ConnectRequest {
    std::string manufacturer;
    std::uint16_t vendorId = 0;
    std::uint32_t switchTimeMs = 0;
    std::string device;  // empty: the one module there is
    bool quiet = false;  // write nothing at the open: the display keeps what it shows
};

// Finds and opens the module; null when there is none (or more than one).
class ModuleConnector {
public:
    virtual ~ModuleConnector() = default;
    virtual std::unique_ptr<ModuleConnection> connect(const ConnectRequest& request, TransferObserver& observer) = 0;
};

}  // namespace zel
