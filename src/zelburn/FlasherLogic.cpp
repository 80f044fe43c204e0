#include "zelburn/FlasherLogic.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "runtime/DebugLog.h"
#include "runtime/Networking.h"
#include "runtime/PrintableText.h"
#include "zelburn/Address.h"
#include "zelburn/OutputFiles.h"

namespace zel {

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
    std::string statusText = flasher_text::kStatusInitial;
    int progressMaximum = 100;
    int progressValue = 0;
    bool busy = false;
    bool switching = false;       // the busy flow is a mode switch
    bool closeRequested = false;  // the window closes when the flow ends
    // The result text of the window's own transfer, shown when its job ends.
    std::string pendingMessage;
    bool transferSucceeded = false;
};

FlasherLogic::FlasherLogic(const FlasherSettings& settings, ModuleConnector& connector, FlasherView& view,
                           JobRunner& jobs)
    : settings_(settings), connector_(connector), view_(view), jobs_(jobs), fields_(std::make_unique<Fields>()) {
    fields_->manufacturer = settings.manufacturer;
    fields_->vendor = settings.vendor;
    fields_->port = settings.port;
    fields_->debugLevel = std::clamp(settings.debugLevel, 0, kMaxDebugLevel);
    startNetworking(2, 0);
}

FlasherLogic::~FlasherLogic() {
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
    s.writeEnabled = f.writeEnabled && !f.busy;
    s.eraseEnabled = f.eraseEnabled && !f.busy;
    s.readEnabled = f.readEnabled && !f.busy;
    s.compareEnabled = f.compareEnabled && !f.busy;
    s.switchEnabled = f.switchEnabled && !f.busy;
    s.switchCaption = f.switchCaption;
    s.groupCaption = f.groupCaption;
    s.statusText = f.statusText;
    s.progressMaximum = f.progressMaximum;
    s.progressValue = f.progressValue;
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
        f.writeEnabled = f.eraseEnabled = f.readEnabled = f.compareEnabled = f.switchEnabled = false;
        request.manufacturer = f.manufacturer;
        request.vendorId = parseVendorId(f.vendor);
    }
    view_.stateChanged();
    request.switchTimeMs = settings_.switchTimeMs;
    request.device = settings_.device;
    request.quiet = settings_.quietOpen;
    module_ = connector_.connect(request, *this);
    if (!module_) {
        setDevice("");
        return;
    }
    bool flasherMode = module_->isFlasherMode();
    setDevice(module_->identity().product);
    if (!flasherMode && serverEnabled_) {
        int port = snapshot().port;
        module_->startServer(port, settings_.listenAddress);
    }
    enableForMode(flasherMode);
    view_.stateChanged();
}

void FlasherLogic::enableForMode(bool flasherMode) {
    std::lock_guard lock(mutex_);
    Fields& f = *fields_;
    f.settingsEditable = false;
    f.writeEnabled = f.readEnabled = f.compareEnabled = f.switchEnabled = true;
    f.eraseEnabled = flasherMode;
    f.switchCaption = flasherMode ? flasher_text::kSwitchToKeyboard : flasher_text::kSwitchToFlasher;
    f.groupCaption = flasherMode ? flasher_text::kGroupFlasher : flasher_text::kGroupKeyboard;
}

void FlasherLogic::setDevice(std::string text) {
    {
        std::lock_guard lock(mutex_);
        fields_->device = std::move(text);
    }
    view_.stateChanged();
}

bool FlasherLogic::connectionGood() const { return module_ && module_->lastWriteOk(); }

bool FlasherLogic::requireModule() {
    if (module_) return true;
    view_.showMessage(flasher_text::kConnectFirst);
    finish(FlowOutcome::NotConnected);
    return false;
}

// Flash in flasher mode; in keyboard mode the EEPROM the user picks.
std::optional<MemoryType> FlasherLogic::askMemoryType() {
    if (module_->isFlasherMode()) return MemoryType::Flash;
    std::optional<MemoryType> type = view_.askEepromType();
    if (!type) finish(FlowOutcome::Cancelled);
    return type;
}

void FlasherLogic::writeHex() {
    if (busy() || !requireModule()) return;
    MemoryType type = MemoryType::Flash;
    std::uint32_t limit = ModuleConnection::kNoLimit;
    if (module_->isFlasherMode()) {
        limit = view_.askWriteAboveLimit() ? ModuleConnection::kNoLimit : kFlashLimit;
    } else {
        std::optional<MemoryType> eeprom = askMemoryType();
        if (!eeprom) return;
        type = *eeprom;
    }
    std::optional<std::string> path = view_.askOpenFile();
    if (!path) return finish(FlowOutcome::Cancelled);
    ModuleConnection* module = module_.get();
    runTransfer([module, type, path = *path, limit] { module->writeHexFile(0, type, path, limit); });
}

void FlasherLogic::eraseFlash() {
    if (busy() || !requireModule()) return;
    if (!module_->isFlasherMode()) {
        view_.showMessage(flasher_text::kKeyboardModeNoFlash);
        return finish(FlowOutcome::Refused);
    }
    std::optional<AddressRangeText> range = view_.askRange({"x2000", "x8000"});
    if (!range) return finish(FlowOutcome::Cancelled);
    std::uint32_t from = parseAddress(range->from);
    std::uint32_t to = parseAddress(range->to);
    ModuleConnection* module = module_.get();
    runTransfer([module, from, to] { module->eraseRange(0, from, to); });
}

void FlasherLogic::read() {
    if (busy() || !requireModule()) return;
    std::optional<MemoryType> type = askMemoryType();
    if (!type) return;
    std::optional<std::string> path = view_.askSaveFile(flasher_text::kDefaultReadFile);
    if (!path) return finish(FlowOutcome::Cancelled);
    bool flasherMode = module_->isFlasherMode();
    std::optional<AddressRangeText> range =
        view_.askRange(flasherMode ? AddressRangeText{"x2000", "x8000"} : AddressRangeText{"x0000", "x2000"});
    if (!range) return finish(FlowOutcome::Cancelled);
    std::uint32_t from = parseAddress(range->from);
    std::uint32_t to = parseAddress(range->to);
    if (from >= to) {
        view_.showMessage(flasher_text::kBadRange);
        return finish(FlowOutcome::BadRange);
    }
    if (refuseLargeRange(to)) return;
    // The read goes into a file beside the chosen one, which it replaces only
    // when complete: a failed read leaves the old file as it was.
    struct Staging {
        explicit Staging(const std::string& target) : file(target) {}
        StagedFile file;
        std::string note;
        bool replaced = true;
    };
    auto staging = std::make_shared<Staging>(*path);
    ModuleConnection* module = module_.get();
    auto work = [module, type = *type, staging, from, to] {
        StagedFile& file = staging->file;
        if (file.path().empty()) {  // no file can be made there; the read says so itself
            module->readToHexFile(0, type, file.target(), from, to);
            return;
        }
        if (module->readToHexFile(0, type, file.path(), from, to)) {
            staging->replaced = file.commit();
            if (!staging->replaced) staging->note = flasher_text::kCannotReplace + file.target();
        } else if (std::string partial = file.keepAsPartial(); !partial.empty()) {
            staging->note = flasher_text::kPartialReadKept + partial;
        }
    };
    runTransfer(work, [this, staging] {
        if (!staging->note.empty()) view_.showMessage(staging->note);
        if (!staging->replaced) finish(FlowOutcome::Failed);
    });
}

bool FlasherLogic::refuseLargeRange(std::uint32_t end) {
    if (end <= kMaxRangeEnd) return false;
    view_.showMessage(flasher_text::kRangeTooLarge);
    finish(FlowOutcome::BadRange);
    return true;
}

namespace {

// Whether two names lead to the same file, or would once it exists.
bool sameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    if (std::filesystem::equivalent(first, second, error) && !error) return true;
    std::filesystem::path a = std::filesystem::weakly_canonical(first, error);
    if (error) return false;
    std::filesystem::path b = std::filesystem::weakly_canonical(second, error);
    return !error && a == b;
}

}  // namespace

void FlasherLogic::readRange(MemoryType type, const std::string& path, std::uint32_t from, std::uint32_t to) {
    if (busy() || !requireModule()) return;
    ModuleConnection* module = module_.get();
    runTransfer([module, type, path, from, to] { module->readToHexFile(0, type, path, from, to); });
}

void FlasherLogic::compare() {
    if (busy() || !requireModule()) return;
    std::optional<MemoryType> type = askMemoryType();
    if (!type) return;
    bool flasherMode = module_->isFlasherMode();
    CompareChoice initial = flasherMode ? CompareChoice("x2000", "x8000") : CompareChoice("x0000", "x2000");
    std::optional<CompareChoice> choice = view_.askCompare(initial);
    if (!choice) return finish(FlowOutcome::Cancelled);
    std::uint32_t start = parseAddress(choice->from);
    std::uint32_t size = parseAddress(choice->to);
    if (start >= size) {
        view_.showMessage(flasher_text::kBadRange);
        return finish(FlowOutcome::BadRange);
    }
    if (refuseLargeRange(size)) return;
    if (choice->fromController() && sameFile(choice->file1, choice->file2)) {
        // The read would replace file 2 and the compare would find it identical to itself.
        view_.showMessage(flasher_text::kFile2IsReadFile);
        return finish(FlowOutcome::Refused);
    }
    ModuleConnection* module = module_.get();
    auto work = [this, module, type = *type, choice = *choice, start, size] {
        // The read reports its own outcome; the compare goes on either way.
        if (choice.fromController()) module->readToHexFile(0, type, choice.file1, start, size);
        compareResult_ = compareHexFiles({choice.file1, choice.file2, size, choice.dump});
    };
    runTransfer(work, [this] {
        if (compareResult_.kind != CompareResult::Kind::Compared) {
            view_.showMessage(compareResult_.text);
            return finish(FlowOutcome::Failed);
        }
        view_.showResults(compareResult_.text);
        finish(FlowOutcome::Succeeded);
    });
}

void FlasherLogic::switchMode() {
    if (busy() || !requireModule()) return;
    if (!view_.confirm(flasher_text::kConfirmSwitch)) return finish(FlowOutcome::Cancelled);
    {
        std::lock_guard lock(mutex_);
        fields_->busy = true;
        fields_->switching = true;
    }
    view_.setWaitCursor(true);
    view_.stateChanged();
    auto restarted = std::make_shared<bool>(true);
    jobs_.run([this, restarted] { *restarted = switchAndReconnect(); },
              [this, restarted] {
                  {
                      std::lock_guard lock(mutex_);
                      fields_->busy = false;
                      fields_->switching = false;
                  }
                  view_.setWaitCursor(false);
                  view_.stateChanged();
                  if (!*restarted) view_.showMessage(flasher_text::kNotRestarted);
                  finish(connectionGood() ? FlowOutcome::Succeeded : FlowOutcome::Failed);
              });
}

// Runs on the job's thread. False when not even a controller could be made.
bool FlasherLogic::switchAndReconnect() {
    module_->stopServer();
    module_->switchMode();
    module_.reset();
    std::uint64_t firstPause = std::uint64_t{settings_.switchTimeMs} + 1000;
    if (!sleepFor(static_cast<std::uint32_t>(std::min<std::uint64_t>(firstPause, 0xFFFFFFFFu)))) return true;
    for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
        setDevice(flasher_text::reconnectingText(attempt));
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

void FlasherLogic::runTransfer(std::function<void()> work, std::function<void()> afterMessage) {
    {
        std::lock_guard lock(mutex_);
        fields_->busy = true;
        fields_->pendingMessage.clear();
        fields_->transferSucceeded = false;
    }
    view_.setWaitCursor(true);
    view_.stateChanged();
    jobs_.run(std::move(work), [this, afterMessage = std::move(afterMessage)] {
        std::string message;
        bool succeeded = false;
        {
            std::lock_guard lock(mutex_);
            fields_->busy = false;
            message = std::move(fields_->pendingMessage);
            fields_->pendingMessage.clear();
            succeeded = fields_->transferSucceeded;
        }
        view_.setWaitCursor(false);
        view_.stateChanged();
        finish(succeeded ? FlowOutcome::Succeeded : FlowOutcome::Failed);
        if (!message.empty()) view_.showMessage(message);
        if (afterMessage) afterMessage();
    });
}

void FlasherLogic::notify(int quiet, int code, std::int64_t a, std::int64_t b) {
    auto toInt = [](std::int64_t value) {
        return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    };
    switch (code) {
        case transfer_code::kErasing:
        case transfer_code::kWriting:
        case transfer_code::kReading: {
            std::lock_guard lock(mutex_);
            fields_->statusText = fields_->closeRequested ? std::string(flasher_text::kClosingAfterTransfer)
                                                          : progressText(code, toInt(a), toInt(b));
            fields_->progressMaximum = toInt(a);
            fields_->progressValue = toInt(b);
            break;
        }
        case transfer_code::kDone:
        case transfer_code::kFailed: {
            std::string text = resultText(code, toInt(a), toInt(b));
            if (quiet != 0) appendLog(text + "\n");
            std::lock_guard lock(mutex_);
            if (quiet == 0) {
                fields_->pendingMessage = text;
                fields_->transferSucceeded = code == transfer_code::kDone;
            }
            fields_->statusText.clear();
            fields_->progressValue = 0;
            break;
        }
        default: return;
    }
    view_.stateChanged();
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
        if (log.size() > static_cast<std::size_t>(kMaxLogLength)) log.erase(0, log.size() - kMaxLogLength);
    }
    view_.stateChanged();
}

bool FlasherLogic::sleepFor(std::uint32_t ms) {
    if (sleeper_) return sleeper_(ms);
    std::unique_lock lock(sleepMutex_);
    return !sleepWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return tearingDown_; });
}

void FlasherLogic::endSleeps() {
    {
        std::lock_guard lock(sleepMutex_);
        tearingDown_ = true;
    }
    sleepWake_.notify_all();
}

bool FlasherLogic::requestClose() {
    {
        std::lock_guard lock(mutex_);
        Fields& f = *fields_;
        if (!f.busy) return true;
        f.closeRequested = true;
        // Half-written flash is worse than a wait: a transfer runs to its end.
        if (!f.switching) f.statusText = flasher_text::kClosingAfterTransfer;
    }
    endSleeps();
    view_.stateChanged();
    return false;
}

void FlasherLogic::tearDown() {
    endSleeps();
    jobs_.wait();
    if (module_) {
        module_->stopServer();
        module_.reset();
    }
}

}  // namespace zel
