/*
 * Turns a connect request into one object that owns an open HID port and what is built on it:
 * controller, memory transfers, command interpreter and, on demand, a TCP server. Calls from the
 * flasher go down through that object to the controller or the transfers, and progress comes back
 * up through a small bridge to the observer. The parts point at one another, so they are built
 * from the port upwards and torn down in the opposite order. The observer is held by reference and
 * must outlive the connection.
 */
#include "zelburn/HidModuleConnector.h"

#include <cstdint>

#include "commands/CommandInterpreter.h"
#include "device/DeviceController.h"
#include "hid/HidDeviceFinder.h"
#include "net/TcpServer.h"
#include "runtime/DebugLog.h"
#include "transfer/MemoryTransfer.h"

namespace zel {
namespace {

// The log lines name objects by their address, as handles; 0 stands for none.
unsigned handleOf(const void* object) {
    // Where pointers have 64 bits the upper half is cut off: 0x7f0012345678 is logged as 12345678.
    // That serves to tell objects apart in the log, not to get back to them.
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object));
}

// Hands the controller's notifications to the flasher's observer.
class ProgressBridge final : public ProgressListener {
public:
    explicit ProgressBridge(TransferObserver& observer) : observer_(observer) {}
    void notify(std::uint8_t quiet, ProgressCode code, int a, int b) override {
        // The enum's number is passed on as it is, so the values of ProgressCode have to agree
        // with the transfer_code constants.
        observer_.notify(quiet, static_cast<int>(code), a, b);
    }
    void explainFailure(std::uint8_t quiet, FailureCause cause, const std::string& detail) override {
        observer_.explainFailure(quiet, cause, detail);
    }

private:
    TransferObserver& observer_;
};

class HidModuleConnection final : public ModuleConnection {
public:
    HidModuleConnection(std::unique_ptr<HidPort> port, std::uint32_t switchTimeMs, DeviceController::Opening opening,
                        TransferObserver& observer)
        : bridge_(observer),
          port_(std::move(port)),
          controller_(std::make_unique<DeviceController>(port_.get(), switchTimeMs, opening)),
          transfer_(std::make_unique<MemoryTransfer>(*controller_)),
          interpreter_(std::make_unique<CommandInterpreter>(*controller_, *transfer_)) {
        // The bridge is a member of this object, so the pointer stays valid until the destructor
        // takes it back.
        transfer_->setProgressListener(&bridge_);
    }

    // Server first, then interpreter, transfers and controller, then port.
    ~HidModuleConnection() override {
        // The server works on the interpreter by reference, so it has to be gone before the
        // interpreter is.
        stopServer();
        transfer_->setProgressListener(nullptr);
        interpreter_.reset();
        transfer_.reset();
        controller_.reset();
        port_.reset();
    }

    const void* portHandle() const { return port_.get(); }
    const void* controllerHandle() const { return controller_.get(); }

    ModuleIdentity identity() const override {
        const HidDeviceInfo& info = port_->deviceInfo();
        ModuleIdentity identity;
        identity.manufacturer = info.manufacturer;
        identity.product = info.product;
        identity.vendorId = info.vendorId;
        identity.productId = info.productId;
        identity.inputReportLength = info.capabilities.inputReportLength;
        identity.outputReportLength = info.capabilities.outputReportLength;
        return identity;
    }

    bool isFlasherMode() const override { return controller_->isFlasherMode(); }
    bool lastWriteOk() const override { return controller_->lastWriteOk(); }

    bool startServer(int port, const std::string& listenAddress) override {
        stopServer();
        // The port has to fit 16 bits, as 10000 does; the cast drops anything above.
        server_ = std::make_unique<TcpServer>(*interpreter_, static_cast<std::uint16_t>(port), listenAddress);
        // A server that could not listen stays in server_ until the next startServer, stopServer
        // or the destructor removes it.
        return server_->isListening();
    }

    void stopServer() override {
        if (!server_) return;
        // The controller must let go of the server first, or it would be left with a pointer to a
        // destroyed object.
        controller_->setServer(nullptr);
        server_.reset();
    }

    bool writeHexFile(int quiet, MemoryType type, const CheckedHexFile& file, std::uint32_t limit) override {
        return transfer_->writeHexFile(static_cast<std::uint8_t>(quiet), type, file, limit);
    }
    bool readToHexFile(int quiet, MemoryType type, const std::string& path, std::uint32_t start,
                       std::uint32_t end) override {
        return transfer_->readToHexFile(static_cast<std::uint8_t>(quiet), type, path, start, end);
    }
    void eraseRange(int quiet, std::uint32_t start, std::uint32_t end) override {
        transfer_->eraseRange(static_cast<std::uint8_t>(quiet), start, end);
    }
    void switchMode() override { controller_->switchMode(); }

private:
    // Members are initialised in this order, whatever the constructor's list says. The controller
    // takes the raw port pointer and the later members take references to earlier ones, so
    // reordering these lines would break construction.
    ProgressBridge bridge_;
    std::unique_ptr<HidPort> port_;
    std::unique_ptr<DeviceController> controller_;
    std::unique_ptr<MemoryTransfer> transfer_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    std::unique_ptr<TcpServer> server_;
};

}  // namespace

std::unique_ptr<ModuleConnection> HidModuleConnector::connect(const ConnectRequest& request,
                                                              TransferObserver& observer) {
    HidDeviceFinder finder;
    std::unique_ptr<HidDeviceInfo> device = finder.select(
        HidSearchCriteria{request.manufacturer, kKeyboardProduct, kFlasherProduct, request.vendorId, request.device});
    // Logged before the null check, so a search that found nothing leaves hdesc=0 in the log.
    DebugLog::print(0, "hdesc=%x\n", handleOf(device.get()));
    if (!device) return nullptr;
    auto opening = request.quiet ? DeviceController::Opening::Quiet : DeviceController::Opening::StartupScreen;
    auto connection = std::make_unique<HidModuleConnection>(finder.open(std::move(device)), request.switchTimeMs,
                                                            opening, observer);
    DebugLog::print(0, " dev=%x acme=%x\n", handleOf(connection->portHandle()),
                    handleOf(connection->controllerHandle()));
    return connection;
}

}  // namespace zel
