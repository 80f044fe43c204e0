#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/FileDescriptor.h"
#include "runtime/WorkerThread.h"
#include "web/WebBackend.h"
#include "zelhost/HostOptions.h"

namespace zel {

class CommandInterpreter;
class DeviceController;
class HidPort;
class HostMqtt;
class LineHub;
class ListeningSocket;
class MemoryTransfer;
class ModulePresence;
struct HidDeviceInfo;
class TcpServer;
namespace sim {
class ModuleHost;
}
namespace web {
class WebServer;
}

// The service of zelhost. prepare() starts serving at once: it takes the
// module when it is there, and otherwise serves a controller that waits for
// it, with the start-up screen as the picture the clients are greeted with.
// The worker (start()) then sleeps: while the module is away on the kernel's
// notices about the device folder (ModulePresence), while it is served until the
// port's reader says its device ended. It takes the module when it comes (the
// first one gets that picture, a returning one the clients' picture), and only
// its own module once it has served one; when it goes away the server and its
// clients stay, and it is waited for again.
class HostService : public WorkerThread, public web::WebBackend {
public:
    explicit HostService(HostOptions options);
    ~HostService() override;

    // Starts the virtual module (--simulate), the line server's listening
    // socket, the module when it is there, the server, the web panel
    // (--http) and the MQTT bridge (--mqtt; its broker may come later).
    // False, after a message that says why, when any of them cannot start:
    // the program then ends with status 1.
    bool prepare();

    // Asks the worker to end and tears down server, controller and port, in that order.
    void shutDown();
    // shutDown, then the virtual module goes and its folder is removed: what
    // the destructor does, for a program that has to end without it.
    void finish();

    // With --simulate: where the virtual module lives (empty otherwise).
    std::string simulatedRoot() const;

    // The web panel's view of the module.
    web::PictureSnapshot picture() override;
    // Whether a module is open now (the MQTT bridge's first look).
    bool modulePresent();
    // Where in-process clients attach; its loop() is the event loop they run on.
    // From prepare() until shutDown(), which ends the MQTT bridge and the web
    // panel before the hub and its loop go. Null before and after.
    LineHub* lineHub() override;

protected:
    void run() override;

private:
    bool startSimulator();
    void startController();
    void startServer(std::unique_ptr<ListeningSocket> listening);
    bool startWebPanel();

    // The first look, at start: the module, or null after saying why.
    std::unique_ptr<HidDeviceInfo> findModule();
    // Blocks until the module is there; null once shutting down.
    std::unique_ptr<HidDeviceInfo> waitForModule();
    void sayWhyNotFound(const std::vector<std::string>& messages);
    // Opens the module and hands it to the controller; false once shutting down.
    bool takeModule(std::unique_ptr<HidDeviceInfo> device);
    // Sleeps while the module is served: true once it is gone, false once shutting down.
    bool watchModule();
    // Called by the controller on the port's reader thread: the device ended.
    void onDeviceEnded();
    void loseModule();
    void disconnectModule();
    // Sleeps until `milliseconds` pass or shutDown is called; false once shutting down.
    bool pause(int milliseconds);

    const HostOptions options_;
    std::string simulatedRoot_;
    std::unique_ptr<sim::ModuleHost> simulator_;
    std::unique_ptr<ModulePresence> presence_;  // the worker's, but for shutDown
    std::set<std::string> said_;  // why the module is not there: each line once per absence

    std::mutex objectsMutex_;  // guards the objects below against shutDown from another thread
    std::unique_ptr<HidPort> port_;
    std::unique_ptr<DeviceController> controller_;
    std::unique_ptr<MemoryTransfer> transfer_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    std::unique_ptr<TcpServer> server_;
    std::unique_ptr<web::WebServer> webServer_;  // ended by shutDown once the worker has stopped
    std::unique_ptr<HostMqtt> mqtt_;             // --mqtt: made by prepare, stopped first by shutDown

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> shuttingDown_{false};
    bool deviceEnded_ = false;  // under wakeMutex_: the served module's device ended
    std::mutex finishMutex_;  // finish may come from a signal's watch as well as from the destructor
};

}  // namespace zel
