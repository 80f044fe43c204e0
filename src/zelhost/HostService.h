#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/WorkerThread.h"
#include "web/WebBackend.h"
#include "zelhost/HostOptions.h"

namespace zel {

class CommandInterpreter;
class DeviceController;
class HidPort;
class HostMqtt;
class ListeningSocket;
class MemoryTransfer;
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
// The worker (start()) then looks for the module while it is away, takes it
// when it comes (the first one gets that picture) and watches it: when it
// goes away the server and its clients stay, and it is looked for again.
class HostService : public WorkerThread, public web::WebBackend {
public:
    explicit HostService(HostOptions options);
    ~HostService() override;

    // Starts the virtual module (--simulate), the line server's listening
    // socket, the module when it is there, the server, the web panel
    // (--http) and the MQTT bridge (--mqtt; its broker may come later). False, after a message that says why, when any of them cannot
    // start: the program then ends with status 1.
    bool prepare();

    // Asks the worker to end and tears down server, controller and port, in that order.
    void shutDown();
    // shutDown, then the virtual module goes and its folder is removed: what
    // the destructor does, for a program that has to end without it.
    void finish();

    // With --simulate: where the virtual module lives (empty otherwise).
    std::string simulatedRoot() const;

    // The web panel's view of the module and its way in to the line server.
    web::PictureSnapshot picture() override;
    bool adoptLineClient(FileDescriptor socket, const std::string& name) override;
    bool lineClientsFull() override;
    // Whether a module is open now (the MQTT bridge's first look).
    bool modulePresent();

protected:
    void run() override;

private:
    bool startSimulator();
    void startController();
    void startServer(std::unique_ptr<ListeningSocket> listening);
    bool startWebPanel();

    // Looks until the module is there; null once shutting down. The one place
    // that decides how the module's coming is noticed.
    std::unique_ptr<HidDeviceInfo> lookForModule();
    // One look: the module, or null after saying why (once per absence).
    std::unique_ptr<HidDeviceInfo> findModule();
    void sayWhyNotFound(const std::vector<std::string>& messages);
    bool takeModule(std::unique_ptr<HidDeviceInfo> device);
    // Sleeps while the module is there: true once it is gone, false once shutting down.
    bool watchModule();
    void loseModule();
    void disconnectModule();
    // Sleeps until `milliseconds` pass or shutDown is called; false once shutting down.
    bool pause(int milliseconds);
    bool moduleGone() const;

    const HostOptions options_;
    std::string simulatedRoot_;
    std::unique_ptr<sim::ModuleHost> simulator_;
    std::vector<std::string> said_;  // why the module is not there, as last said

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
    std::mutex finishMutex_;  // finish may come from a signal's watch as well as from the destructor
};

}  // namespace zel
