/*
 * Connects to a module, switches its mode and holds the state the window shows. The flow methods
 * pass mayStartFlow first; memory transfers then go to transfers_, while a mode switch runs as a
 * job of its own that drops the connection, pauses and reconnects. The displayed fields are shared
 * between threads under mutex_, which is released before the view is called. The busy flag keeps a
 * second flow from starting while a job works on module_.
 */
#include "zelburn/FlasherLogic.h"

#include <algorithm>
#include <limits>

#include "runtime/DebugLog.h"
#include "runtime/Networking.h"
#include "runtime/PrintableText.h"
#include "zelburn/Address.h"

namespace zel {

// The enabled flags record what the connected module's mode permits. They are kept apart from
// busy, so they need not be rebuilt after each transfer.
struct FlasherLogic::Fields {
    std::string manufacturer;
    std::string vendor;
    std::string device;
    int port = 0;
    int debugLevel = 0;
    std::string log;
    bool settingsEditable = true;
    bool writeEnabled = false;
    bool eraseEnabled = false;
    bool readEnabled = false;
    bool compareEnabled = false;
    bool switchEnabled = false;
    std::string switchCaption = flasher_text::kSwitchInitial;
    std::string groupCaption = flasher_text::kGroupNoModule;
    std::string serverText = flasher_text::kServerOffNoModule;
    bool busy = false;
    bool switching = false;  // the busy flow is a mode switch
};

FlasherLogic::FlasherLogic(const FlasherSettings& settings, ModuleConnector& connector, FlasherView& view,
                           JobRunner& jobs)
    : settings_(settings),
      connector_(connector),
      view_(view),
      jobs_(jobs),
      fields_(std::make_unique<Fields>()),
      status_(flasher_text::kStatusInitial),
      transfers_(view, jobs, status_, *this) {
    fields_->manufacturer = settings.manufacturer;
    fields_->vendor = settings.vendor;
    fields_->port = settings.port;
    // Only the field is set here; the debug log gets its level when start() runs.
    fields_->debugLevel = std::clamp(settings.debugLevel, 0, kMaxDebugLevel);
    startNetworking(2, 0);
}

FlasherLogic::~FlasherLogic() {
    // The job and the server must have ended before networking is shut down.
    tearDown();
    stopNetworking();
}

void FlasherLogic::setManufacturer(std::string text) {
    std::lock_guard lock(mutex_);
    fields_->manufacturer = std::move(text);
}

void FlasherLogic::setVendor(std::string text) {
    std::lock_guard lock(mutex_);
    fields_->vendor = std::move(text);
}

void FlasherLogic::setPort(int port) {
    std::lock_guard lock(mutex_);
    fields_->port = port;
}

void FlasherLogic::setDebugLevel(int level) {
    level = std::clamp(level, 0, kMaxDebugLevel);
    {
        std::lock_guard lock(mutex_);
        fields_->debugLevel = level;
    }
    // The lock is released by now: mutex_ is not recursive, so a view that answers by calling
    // snapshot() would otherwise deadlock.
    DebugLog::setLevel(level);
    view_.stateChanged();
}

FlasherSnapshot FlasherLogic::snapshot() const {
    std::lock_guard lock(mutex_);
    const Fields& f = *fields_;
    FlasherSnapshot s;
    s.manufacturer = f.manufacturer;
    s.vendor = f.vendor;
    s.device = f.device;
    s.port = f.port;
    s.debugLevel = f.debugLevel;
    s.log = f.log;
    s.settingsEditable = f.settingsEditable;
    // Masking with busy greys the buttons during a flow and brings back their former state when it
    // ends.
    s.writeEnabled = f.writeEnabled && !f.busy;
    s.eraseEnabled = f.eraseEnabled && !f.busy;
    s.readEnabled = f.readEnabled && !f.busy;
    s.compareEnabled = f.compareEnabled && !f.busy;
    s.switchEnabled = f.switchEnabled && !f.busy;
    s.switchCaption = f.switchCaption;
    s.groupCaption = f.groupCaption;
    s.serverText = f.serverText;
    TransferStatus::Shown shown = status_.shown();
    s.statusText = std::move(shown.text);
    s.progressMaximum = shown.maximum;
    s.progressValue = shown.value;
    s.windowHeight = f.debugLevel == 0 ? kHeightWithoutLog : kHeightWithLog;
    s.busy = f.busy;
    return s;
}

bool FlasherLogic::busy() const {
    std::lock_guard lock(mutex_);
    return fields_->busy;
}

void FlasherLogic::start() {
    setDebugLevel(settings_.debugLevel);
    connect();
}

void FlasherLogic::connect() {
    if (busy()) return;
    if (module_) {
        view_.showMessage(flasher_text::kAlreadyConnected);
        return;
    }
    connectNow();
}

// Runs on the window's thread at start-up and on the job's thread after a mode
// switch. The device text keeps what it showed ("Reconnecting 1 ...") while the
// attempt runs, and then names the module, or nothing when none was found.
void FlasherLogic::connectNow() {
    ConnectRequest request;
    {
        std::lock_guard lock(mutex_);
        Fields& f = *fields_;
        // These stay off if the attempt fails, because enableForMode is reached only with a
        // module.
        f.writeEnabled = f.eraseEnabled = f.readEnabled = f.compareEnabled = f.switchEnabled = false;
        request.manufacturer = f.manufacturer;
        request.vendorId = parseVendorId(f.vendor);
    }
    view_.stateChanged();
    request.switchTimeMs = settings_.switchTimeMs;
    request.device = settings_.device;
    request.quiet = settings_.quietOpen;
    // mutex_ must not be held here: this object is the observer, and a notification during the
    // call can lock it through appendLog.
    module_ = connector_.connect(request, *this);
    if (!module_) {
        setServerText(flasher_text::kServerOffNoModule);
        setDevice("");
        return;
    }
    bool flasherMode = module_->isFlasherMode();
    setDevice(module_->identity().product);
    // In flasher mode the server is not started, whatever serverEnabled_ says.
    if (flasherMode) {
        setServerText(flasher_text::kServerOffFlasher);
    } else if (serverEnabled_) {
        int port = snapshot().port;
        bool listening = module_->startServer(port, settings_.listenAddress);
        setServerText(listening ? flasher_text::serverListeningText(settings_.listenAddress, port)
                                : flasher_text::serverFailedText(settings_.listenAddress, port));
    } else {
        setServerText(flasher_text::kServerOff);
    }
    enableForMode(flasherMode);
    view_.stateChanged();
}

void FlasherLogic::enableForMode(bool flasherMode) {
    std::lock_guard lock(mutex_);
    Fields& f = *fields_;
    // Nothing sets this back to true, so the settings stay locked through later reconnects.
    f.settingsEditable = false;
    f.writeEnabled = f.readEnabled = f.compareEnabled = f.switchEnabled = true;
    f.eraseEnabled = flasherMode;
    f.switchCaption = flasherMode ? flasher_text::kSwitchToKeyboard : flasher_text::kSwitchToFlasher;
    f.groupCaption = flasherMode ? flasher_text::kGroupFlasher : flasher_text::kGroupKeyboard;
}

void FlasherLogic::setServerText(std::string text) {
    std::lock_guard lock(mutex_);
    fields_->serverText = std::move(text);
}

void FlasherLogic::setDevice(std::string text) {
    {
        std::lock_guard lock(mutex_);
        fields_->device = std::move(text);
    }
    view_.stateChanged();
}

// A module whose last write failed counts as no good connection, so the reconnect loop goes on
// even though module_ is set.
bool FlasherLogic::connectionGood() const { return module_ && module_->lastWriteOk(); }

bool FlasherLogic::mayStartFlow() {
    // Checked before module_, which a running switch job replaces from its own thread. Refusing
    // silently also leaves outcome_ untouched for the flow still running.
    if (busy()) return false;
    if (module_) return true;
    view_.showMessage(flasher_text::kConnectFirst);
    finish(FlowOutcome::NotConnected);
    return false;
}

void FlasherLogic::writeHex() {
    if (mayStartFlow()) transfers_.writeHex(*module_);
}

void FlasherLogic::eraseFlash() {
    if (mayStartFlow()) transfers_.eraseFlash(*module_);
}

void FlasherLogic::read() {
    if (mayStartFlow()) transfers_.read(*module_);
}

void FlasherLogic::compare() {
    if (mayStartFlow()) transfers_.compare(*module_);
}

void FlasherLogic::readRange(MemoryType type, const std::string& path, std::uint32_t from, std::uint32_t to) {
    if (mayStartFlow()) transfers_.readRange(*module_, type, path, from, to);
}

void FlasherLogic::switchMode() {
    if (!mayStartFlow()) return;
    if (!view_.confirm(flasher_text::kConfirmSwitch)) return finish(FlowOutcome::Cancelled);
    {
        std::lock_guard lock(mutex_);
        fields_->busy = true;
        fields_->switching = true;
    }
    // The switch and the reconnect take seconds with every button greyed: the
    // status line says what is going on.
    status_.show(flasher_text::switchingText(!module_->isFlasherMode()));
    view_.setWaitCursor(true);
    view_.stateChanged();
    // Shared by both functions below: the job writes it, the completion reads it, and it outlives
    // this call.
    auto restarted = std::make_shared<bool>(true);
    jobs_.run([this, restarted] { *restarted = switchAndReconnect(); },
              [this, restarted] {
                  {
                      // busy falls before the view is told, so the snapshot it takes next shows
                      // the buttons enabled again.
                      std::lock_guard lock(mutex_);
                      fields_->busy = false;
                      fields_->switching = false;
                  }
                  bool good = connectionGood();
                  status_.show(good ? flasher_text::switchedText(module_->isFlasherMode())
                                    : std::string(flasher_text::kSwitchFailed));
                  view_.setWaitCursor(false);
                  view_.stateChanged();
                  // Appears only when the last attempt left no module at all. A module with a
                  // failed write shows just the status line.
                  if (!*restarted) view_.showMessage(flasher_text::kNotRestarted);
                  finish(connectionGood() ? FlowOutcome::Succeeded : FlowOutcome::Failed);
              });
}

// Runs on the job's thread. False when not even a controller could be made.
bool FlasherLogic::switchAndReconnect() {
    module_->stopServer();
    setServerText(flasher_text::kServerOffSwitching);
    module_->switchMode();
    module_.reset();
    // Added in 64 bits so that a huge switch time cannot wrap to a short pause: 3000 gives 4000
    // ms, and 0xFFFFFFFF is capped at 0xFFFFFFFF.
    std::uint64_t firstPause = std::uint64_t{settings_.switchTimeMs} + 1000;
    // A pause cut short means the window is closing. Returning true, although module_ is empty,
    // keeps the "not restarted" message away.
    if (!sleepFor(static_cast<std::uint32_t>(std::min<std::uint64_t>(firstPause, 0xFFFFFFFFu)))) return true;
    // Attempts are shown as 0 to 4, with 2000 ms after each failure, the last included. One final
    // attempt follows the loop, so connectNow runs at most six times.
    for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
        setDevice(flasher_text::reconnectingText(attempt));
        // Without this reset, the assignment in connectNow would destroy the old connection only
        // after the new one had been opened.
        module_.reset();
        connectNow();
        if (connectionGood()) break;
        if (!sleepFor(kReconnectPauseMs)) return true;
    }
    view_.stateChanged();
    if (connectionGood()) return true;
    setDevice(flasher_text::kReconnectingFinal);
    module_.reset();
    connectNow();
    return module_ != nullptr;
}

void FlasherLogic::setBusy(bool busy) {
    std::lock_guard lock(mutex_);
    fields_->busy = busy;
}

void FlasherLogic::notify(int quiet, int code, std::int64_t a, std::int64_t b) {
    // Saturates instead of truncating: 3000000000 becomes 2147483647, not a negative number.
    auto toInt = [](std::int64_t value) {
        return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    };
    if (std::optional<std::string> logLine = status_.notify(quiet, code, toInt(a), toInt(b))) appendLog(*logLine);
    view_.stateChanged();
}

void FlasherLogic::explainFailure(int, FailureCause cause, const std::string& detail) {
    status_.explainFailure(cause, detail);
}

void FlasherLogic::appendLog(std::string_view text) {
    std::string converted;
    converted.reserve(text.size() + 8);
    for (char c : printableLines(text)) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    {
        std::lock_guard lock(mutex_);
        std::string& log = fields_->log;
        log += converted;
        // Drops the oldest characters: 1990 in the log plus 30 new ones makes 2020, so the first
        // 20 go. The cut may fall inside a line.
        if (log.size() > static_cast<std::size_t>(kMaxLogLength)) log.erase(0, log.size() - kMaxLogLength);
    }
    view_.stateChanged();
}

bool FlasherLogic::sleepFor(std::uint32_t ms) {
    // A sleeper set from outside has to end its own sleeps, since endSleeps wakes only the wait
    // below.
    if (sleeper_) return sleeper_(ms);
    std::unique_lock lock(sleepMutex_);
    // wait_for returns the predicate's value, so the negation gives false for an interrupted
    // sleep. The predicate also covers spurious wake-ups and an endSleeps() that came before the
    // wait.
    return !sleepWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return tearingDown_; });
}

void FlasherLogic::endSleeps() {
    {
        std::lock_guard lock(sleepMutex_);
        // Set under the lock so a sleeper about to wait cannot miss the wake-up. It is never
        // cleared, so later built-in sleeps end at once.
        tearingDown_ = true;
    }
    sleepWake_.notify_all();
}

FlasherLogic::CloseAnswer FlasherLogic::requestClose() {
    bool switching = false;
    {
        // Both flags are read under one lock so that they describe the same flow.
        std::lock_guard lock(mutex_);
        if (!fields_->busy) return CloseAnswer::Now;
        switching = fields_->switching;
    }
    if (!switching) {
        // Half-written flash is worse than an open window.
        view_.showMessage(flasher_text::kTransferStillRunning);
        return CloseAnswer::Refused;
    }
    endSleeps();
    view_.stateChanged();
    return CloseAnswer::WhenIdle;
}

void FlasherLogic::tearDown() {
    // The order matters: waking the sleeps shortens a mode switch, and waiting for the job comes
    // before touching module_, which that job may be replacing. A repeated call, as from the
    // destructor, finds module_ empty.
    endSleeps();
    jobs_.wait();
    if (module_) {
        module_->stopServer();
        module_.reset();
    }
}

}  // namespace zel
