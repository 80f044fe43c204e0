#include "zelhost/HostService.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands/CommandInterpreter.h"
#include "device/DeviceController.h"
#include "hid/HidDeviceFinder.h"
#include "hid/HidPort.h"
#include "hid/ModulePresence.h"
#include "net/TcpServer.h"
#include "report/ReportIds.h"
#include "runtime/DebugLog.h"
#include "runtime/Lock.h"
#include "runtime/Networking.h"
#include "runtime/ThreadName.h"
#include "web/WebServer.h"
#include "zelhost/PictureView.h"
#include "zelhost/HostMqtt.h"
#include "zelsim/ModuleHost.h"

namespace zel {
namespace {

constexpr std::uint32_t kControllerSwitchTimeMs = 5000;
// When the device folder cannot be watched (said each time), the wait is tried
// again after this long: a failure, not the way the module is followed.
constexpr int kRetryWatchMs = 10000;

constexpr char kNoDevice[] = "No device found - ";
constexpr char kServingMeanwhile[] =
    "zelhost serves meanwhile and takes the module when it is plugged in (--device PATH picks one of several)";

std::string makePrivateDirectory(const char* pattern) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + pattern;
    if (::mkdtemp(templ.data()) == nullptr) return {};
    return templ;
}

}  // namespace

HostService::HostService(HostOptions options) : options_(std::move(options)) {}

HostService::~HostService() { finish(); }

std::string HostService::simulatedRoot() const { return simulatedRoot_; }

void HostService::shutDown() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        shuttingDown_ = true;
    }
    wake_.notify_all();
    // A client of the line server: it leaves before the servers go.
    if (mqtt_) mqtt_->stop();
    if (presence_) presence_->shutDown();
    {
        // A command waiting for a silent module ends now, so a return of the
        // module that waits for that command does not hold up the end.
        std::lock_guard<std::mutex> guard(objectsMutex_);
        if (controller_) controller_->abandonReplyWaits();
    }
    // Not abandoned after a limit: the objects below may only go once the
    // worker has let go of them. Its sleeps end at once; its one long step, the
    // controller's open sequence, ends after at most five attempts.
    stop(kWaitForever);
    // The web panel shares the line server's loop: it goes once the loop has
    // stopped. Not under objectsMutex_, which the loop's handlers take (the
    // picture); only this call ends the server, so it stays while it is used.
    TcpServer* server = nullptr;
    {
        std::lock_guard<std::mutex> guard(objectsMutex_);
        server = server_.get();
    }
    if (server != nullptr) server->stopLoop();
    webServer_.reset();
    disconnectModule();
}

void HostService::finish() {
    std::lock_guard<std::mutex> guard(finishMutex_);
    shutDown();
    simulator_.reset();  // after the port that had it open
    if (!simulatedRoot_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(simulatedRoot_, ignored);
    }
}

// Besides objectsMutex_, which no thread holds while it waits, only the
// picture's leaf lock: a command or a return of the module in progress never
// holds up the event loop here.
web::PictureSnapshot HostService::picture() {
    std::lock_guard<std::mutex> guard(objectsMutex_);
    if (!controller_) return {};
    web::PictureSnapshot snapshot = pictureView(controller_->picture());
    snapshot.present = !controller_->isModuleAway();
    snapshot.mode = controller_->isFlasherMode() ? web::ModuleMode::Flasher : web::ModuleMode::Keyboard;
    return snapshot;
}

bool HostService::pause(int milliseconds) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return shuttingDown_.load(); });
    return !shuttingDown_.load();
}

// Nothing reaches the module before the line server's port is known to be free.
bool HostService::prepare() {
    startNetworking(2, 0);
    if (options_.simulate != SimulatedMode::None && !startSimulator()) return false;
    auto listening = std::make_unique<ListeningSocket>(options_.port, options_.listenAddress);
    if (!listening->isListening()) return false;
    startController();
    startServer(std::move(listening));
    if (!startWebPanel()) return false;
    if (!options_.mqtt.host.empty()) {
        mqtt::MqttSettings settings = options_.mqtt;
        if (webServer_) {
            settings.configurationUrl = mqtt::webPanelUrl(options_.httpAddress, webServer_->port(), options_.httpHosts);
        }
        mqtt_ = std::make_unique<HostMqtt>(*this, std::move(settings));
        mqtt_->start();
    }
    return true;
}

bool HostService::startSimulator() {
    simulatedRoot_ = makePrivateDirectory("zelhost-sim-XXXXXX");
    if (simulatedRoot_.empty()) {
        std::printf("Cannot create a folder for the virtual module\n");
        return false;
    }
    auto mode = options_.simulate == SimulatedMode::Flasher ? sim::Mode::Flasher : sim::Mode::Keyboard;
    simulator_ = std::make_unique<sim::ModuleHost>(simulatedRoot_, mode);
    if (!simulator_->ok()) {
        std::printf("The virtual module could not start: %s\n", simulator_->error().c_str());
        return false;
    }
    std::printf("Virtual module ready: ZELCOR_HID_ROOT=%s\n", simulatedRoot_.c_str());
    std::fflush(stdout);
    return true;
}

// A module that is there at start is opened before anyone is served, so its
// clients see it as they always did; without one the controller waits for it.
void HostService::startController() {
    // With --simulate the virtual module's root is looked at, so it is found like a real one.
    presence_ = std::make_unique<ModulePresence>(
        HidSearchCriteria{kModuleManufacturer, kKeyboardProduct, kFlasherProduct, kModuleVendorId, options_.device},
        simulatedRoot_);
    std::unique_ptr<HidDeviceInfo> device = findModule();
    std::lock_guard<std::mutex> guard(objectsMutex_);
    if (device) {
        port_ = HidDeviceFinder(simulatedRoot_).open(std::move(device));
        presence_->served(port_->deviceInfo());
        controller_ = std::make_unique<DeviceController>(port_.get(), kControllerSwitchTimeMs);
    } else {
        controller_ = std::make_unique<DeviceController>(DeviceController::AwaitModule{}, kControllerSwitchTimeMs);
    }
    // An end during the open sequence above reaches no handler: watchModule looks first.
    controller_->setDeviceEndedHandler([this] { onDeviceEnded(); });
    transfer_ = std::make_unique<MemoryTransfer>(*controller_);
    interpreter_ = std::make_unique<CommandInterpreter>(*controller_, *transfer_);
}

void HostService::startServer(std::unique_ptr<ListeningSocket> listening) {
    std::lock_guard<std::mutex> guard(objectsMutex_);
    server_ = std::make_unique<TcpServer>(*interpreter_, std::move(listening), options_.maxClients,
                                          ClientOutputLimits{}, options_.echoLines ? LineEcho::On : LineEcho::Off);
}

bool HostService::startWebPanel() {
    if (!options_.httpPort) return true;
    web::WebServerSettings settings{options_.httpAddress, *options_.httpPort, options_.httpHosts};
    std::lock_guard<std::mutex> guard(objectsMutex_);
    webServer_ = std::make_unique<web::WebServer>(*this, std::move(settings), server_->loop());
    return webServer_->isListening();
}

std::unique_ptr<HidDeviceInfo> HostService::findModule() {
    HidSelection selection = presence_->lookNow();
    if (!selection.device) sayWhyNotFound(selection.messages);
    return std::move(selection.device);
}

std::unique_ptr<HidDeviceInfo> HostService::waitForModule() {
    while (!shuttingDown_) {
        ModulePresence::WaitResult back =
            presence_->waitForModule([this](const std::vector<std::string>& lines) { sayWhyNotFound(lines); });
        if (back.end == ModulePresence::WaitEnd::Found) return std::move(back.device);
        if (back.end != ModulePresence::WaitEnd::Failed || !pause(kRetryWatchMs)) break;
    }
    return nullptr;
}

// Each line once per absence, however often the look is repeated; the finder's
// words (kept as they are) name options of another program, so a line follows
// that says what zelhost does.
void HostService::sayWhyNotFound(const std::vector<std::string>& messages) {
    std::vector<std::string> lines;
    for (const std::string& message : messages) {
        if (!said_.insert(message).second) continue;
        lines.push_back(message);
        if (message.starts_with(kNoDevice)) lines.push_back(kServingMeanwhile);
    }
    if (!lines.empty()) HidDeviceFinder::printMessages(lines);
}

// The controller may have to wait for a command to end before it writes the
// picture: that wait holds no lock the event loop takes.
bool HostService::takeModule(std::unique_ptr<HidDeviceInfo> device) {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        deviceEnded_ = false;  // the port that ended is gone; what comes now is the new one's
    }
    std::unique_ptr<HidPort> port = HidDeviceFinder(simulatedRoot_).open(std::move(device));
    HidPort* opened = port.get();
    {
        std::lock_guard<std::mutex> guard(objectsMutex_);
        if (shuttingDown_) return false;
        port_ = std::move(port);
    }
    said_.clear();
    presence_->served(opened->deviceInfo());
    // Only this thread replaces the controller's port, and shutDown destroys
    // the controller only once this thread has ended.
    controller_->moduleReturned(opened);
    return true;
}

void HostService::onDeviceEnded() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        deviceEnded_ = true;
    }
    wake_.notify_all();
}

// The server, its clients and the controller's picture stay; only the port goes.
void HostService::loseModule() {
    controller_->moduleLost();
    // A command that was using the port when the module went holds the
    // operation lock until its abandoned wait has ended (moduleLost ends it at
    // once); the port may only go after that. Later commands find no port.
    { LockHolder lastCommand(controller_->operationLock()); }
    std::unique_ptr<HidPort> lost;
    {
        std::lock_guard<std::mutex> guard(objectsMutex_);
        lost = std::move(port_);
    }
}

void HostService::disconnectModule() {
    std::lock_guard<std::mutex> guard(objectsMutex_);
    // A client's command may be waiting up to 15 s for a module that is gone:
    // end such waits so that the server's threads stop within their limits.
    if (controller_) controller_->abandonReplyWaits();
    server_.reset();
    interpreter_.reset();
    transfer_.reset();
    controller_.reset();
    port_.reset();
}

LineHub* HostService::lineHub() {
    std::lock_guard<std::mutex> guard(objectsMutex_);
    return server_ ? &server_->hub() : nullptr;
}

bool HostService::modulePresent() {
    std::lock_guard<std::mutex> guard(objectsMutex_);
    return port_ != nullptr;
}

// The port's reader tells of a hang-up, ENODEV or EIO (the kernel's end of an
// unplugged module; the virtual module hangs up the same way). A module that
// went before its port could tell, or whose node never opened, fails every
// write of the open sequence instead.
bool HostService::watchModule() {
    bool gone = !controller_->lastWriteOk() || controller_->isModuleGone();
    std::unique_lock<std::mutex> lock(wakeMutex_);
    if (!gone) wake_.wait(lock, [this] { return shuttingDown_.load() || deviceEnded_; });
    return !shuttingDown_;
}

void HostService::run() {
    nameThisThread("host-service");
    bool present = modulePresent();
    for (;;) {
        if (!present) {
            std::unique_ptr<HidDeviceInfo> device = waitForModule();
            if (!device || !takeModule(std::move(device))) return;
        }
        if (!watchModule()) return;
        DebugLog::print(0, "Module lost - looking for it again\n");
        loseModule();
        present = false;
    }
}

}  // namespace zel
