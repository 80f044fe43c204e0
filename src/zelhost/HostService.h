#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/WorkerThread.h"
#include "web/WebBackend.h"
#include "zelhost/HostOptions.h"

namespace zel {

class CommandInterpreter;
class DeviceController;
class HidPort;
class MemoryTransfer;
struct HidDeviceInfo;
class TcpServer;
namespace sim {
class ModuleHost;
}
namespace web {
class WebServer;
}

// The worker of zelhost: finds the module, opens it, lets the controller bring
// it into its start-up state and serves it over TCP. Without a module at start
// it ends after the finder's message, unless it was asked to wait for one.
// Once serving, it watches the module: when it goes away the server and its
// clients stay, and the module is looked for until it is back.
class HostService : public WorkerThread, public web::WebBackend {
public:
    explicit HostService(HostOptions options);
    ~HostService() override;

    // With --simulate: starts the virtual module and points the finder at it.
    // Call before start(). False (after a message) when it could not start.
    bool prepare();

    // Asks the worker to end and tears down server, controller and port, in that order.
    void shutDown();

    // With --simulate: where the virtual module lives (empty otherwise).
    std::string simulatedRoot() const;

    // The web panel's view of the module and its way in to the line server.
    web::PictureSnapshot picture() override;
    bool adoptLineClient(FileDescriptor socket, const std::string& name) override;
    bool lineClientsFull() override;

protected:
    void run() override;

private:
    bool startSimulator();
    // The module, once found; null when it is not there and no more looking is
    // wanted (at start without --wait), or when shutting down.
    std::unique_ptr<HidDeviceInfo> lookForModule(bool atStart);
    bool serveFirstModule(std::unique_ptr<HidDeviceInfo> device);
    void loseModule();
    bool reopenModule(std::unique_ptr<HidDeviceInfo> device);
    void disconnectModule();
    // Sleeps until `milliseconds` pass or shutDown is called; false once shutting down.
    bool pause(int milliseconds);
    bool moduleGone() const;
    void startWebPanel();

    const HostOptions options_;
    std::string simulatedRoot_;
    std::unique_ptr<sim::ModuleHost> simulator_;

    std::mutex objectsMutex_;  // guards the objects below against shutDown from another thread
    std::unique_ptr<HidPort> port_;
    std::unique_ptr<DeviceController> controller_;
    std::unique_ptr<MemoryTransfer> transfer_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    std::unique_ptr<TcpServer> server_;
    std::unique_ptr<web::WebServer> webServer_;  // made by the worker; ended by shutDown once the worker has stopped

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> shuttingDown_{false};
};

}  // namespace zel
