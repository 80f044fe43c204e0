#include "device/DeviceController.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "device/ModuleReports.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel {
namespace {

constexpr char kStartupRow0[] = "    ZEL-COR-2x20    ";
constexpr char kStartupRow1[] = "   orvant.example   ";
static_assert(sizeof kStartupRow0 == 21 && sizeof kStartupRow1 == 21, "start-up rows are 20 characters");

constexpr std::uint8_t kStartupLcdControl = 4;  // display on, no cursor
constexpr std::uint8_t kStartupContrast = 22;
constexpr int kFlasherVersionQueries = 5;

std::uint8_t low8(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t bits8to15(std::uint32_t value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

// The status a mode-switch answer carries: byte 1, or 2 when the answer has none.
std::int32_t switchStatus(const ReportBuffer& report) { return report.length() < 2 ? 2 : report.at(1); }

const char* errorReportName(std::uint8_t id) {
    switch (id) {
        case ERROR_PARAMETER_MISSING: return "Parameter missing\n";
        case ERROR_DATA_MISSING: return "Data missing\n";
        case ERROR_BLOCK_READONLY: return "Block readonly\n";
        case ERROR_BLOCK_TOO_BIG: return "Block too big\n";
        case ERROR_SECTION_OVERFLOW: return "Section overflow\n";
        default: return nullptr;
    }
}

// Names of the reports that end a reply wait with status 0.
const char* acknowledgingReportName(std::uint8_t id) {
    switch (id) {
        case IN_REPORT_EXT_EE_DATA: return "IN_REPORT_EXT_EE_DATA\n";
        case IN_REPORT_INT_EE_DATA: return "IN_REPORT_INT_EE_DATA\n";
        case OUT_REPORT_RELAY_ONOFF: return "OUT_REPORT_RELAY_ONOFF\n";
        case HID_REPORT_GET_VERSION: return "HID_REPORT_GET_VERSION\n";
        case HID_REPORT_ERASE_MEMORY: return "HID_REPORT_ERASE_MEMORY\n";
        case HID_REPORT_READ_MEMORY: return "HID_REPORT_READ_MEMORY\n";
        case HID_REPORT_WRITE_MEMORY: return "HID_REPORT_WRITE_MEMORY\n";
        default: return nullptr;
    }
}

// The id of the report that answers a request: an EEPROM's data report for
// its reads and writes, the request's own id for everything else.
std::uint8_t answerIdFor(std::uint8_t requestId) {
    switch (requestId) {
        case OUT_REPORT_EXT_EE_READ:
        case OUT_REPORT_EXT_EE_WRITE: return IN_REPORT_EXT_EE_DATA;
        case OUT_REPORT_INT_EE_READ:
        case OUT_REPORT_INT_EE_WRITE: return IN_REPORT_INT_EE_DATA;
        default: return requestId;
    }
}

}  // namespace

DeviceController::DeviceController(HidPort* port, std::uint32_t switchTimeMs, Opening opening)
    : DeviceController(port, switchTimeMs, Timing{}, opening) {}

DeviceController::DeviceController(HidPort* port, std::uint32_t switchTimeMs, Timing timing, Opening opening)
    : ReportListener(port, AttachLater{}),
      switchTime_(switchTimeMs),
      timing_(timing),
      opening_(opening),
      flasherMode_(port != nullptr && port->deviceInfo().productId == kFlasherProductId),
      flasherAnnounced_(flasherMode_.load()) {
    // Registered only now that every member exists: a report may arrive at once.
    attachToPort();
    if (port != nullptr) {
        const HidDeviceInfo& device = port->deviceInfo();
        DebugLog::print(0, "HID device %s %s opened\n", printableText(device.manufacturer).c_str(),
                        printableText(device.product).c_str());
    } else {
        DebugLog::print(0, "HID device could not be opened\n");
    }
    LockHolder operation(operationLock_);
    openAsConfigured();
}

DeviceController::DeviceController(AwaitModule, std::uint32_t switchTimeMs)
    : ReportListener(nullptr, AttachLater{}),
      switchTime_(switchTimeMs),
      timing_(Timing{}),
      opening_(Opening::StartupScreen),
      away_(true) {
    replies_.abandon();
    LockHolder operation(operationLock_);
    // Without a port and a server only the picture takes it. The first module
    // gets the picture, which is this screen unless clients changed it meanwhile.
    writeStartupScreen();
    startupScreenWritten_ = true;
    awayAnnounced_ = true;  // every newcomer hears that the module is not there yet
}

DeviceController::~DeviceController() {
    // No report may arrive while the rest of the object goes away.
    detachFromPort();
    // A transfer still waiting ends as a time-out, never with an earlier answer.
    replies_.abandon();
}

template <typename Attempt>
void DeviceController::runOpenSequence(Attempt attempt) {
    for (int number = 1; number <= kOpenAttempts; ++number) {
        attempt();
        if (lastWriteOk_) return;
        closePort();
        std::this_thread::sleep_for(timing_.reopenPause);
        reopenPort();
        replies_.deviceBack();
    }
}

// The start-up screen goes to the first module in keyboard mode only; a module
// that comes back gets the picture its clients made.
void DeviceController::openAsConfigured() {
    if (flasherMode_) {
        if (opening_ == Opening::StartupScreen) runOpenSequence([this] { queryVersions(); });
        return;
    }
    if (opening_ == Opening::Quiet) return;
    if (!startupScreenWritten_) {
        startupScreenWritten_ = true;
        runOpenSequence([this] { writeStartupScreen(); });
    } else {
        runOpenSequence([this] { writePicture(); });
    }
}

void DeviceController::queryVersions() {
    for (int i = 0; i < kFlasherVersionQueries; ++i) queryVersion();
}

void DeviceController::writeStartupScreen() {
    setLeds(0);
    setLcdControl(kStartupLcdControl);
    setBacklight(1);
    setContrast(kStartupContrast);
    setText(0, 0, reinterpret_cast<const std::uint8_t*>(kStartupRow0), kRowLength);
    setText(0, 1, reinterpret_cast<const std::uint8_t*>(kStartupRow1), kRowLength);
}

void DeviceController::writePicture() {
    for (const ReportBuffer& report : pictureReports(picture())) writeReport(report);
}

void DeviceController::moduleLost() {
    if (away_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> hold(portMutex_);
        replacePort(nullptr);
        flasherMode_ = false;
    }
    replies_.abandon();
    LockHolder announcing(notificationLock_);
    awayAnnounced_ = true;
    sendToClients("notify module away");
}

void DeviceController::moduleReturned(HidPort* port) {
    LockHolder operation(operationLock_);
    {
        std::lock_guard<std::mutex> hold(portMutex_);
        flasherMode_ = port != nullptr && port->deviceInfo().productId == kFlasherProductId;
        replacePort(port);
    }
    replies_.resume();
    if (port != nullptr) {
        const HidDeviceInfo& device = port->deviceInfo();
        DebugLog::print(0, "HID device %s %s opened\n", device.manufacturer.c_str(), device.product.c_str());
    }
    openAsConfigured();
    away_ = false;
    LockHolder announcing(notificationLock_);
    awayAnnounced_ = false;
    if (flasherAnnounced_ != flasherMode_) {
        flasherAnnounced_ = flasherMode_;
        sendToClients("%s", modeLine(flasherAnnounced_).c_str());
    }
    sendToClients("notify module back");
}

bool DeviceController::isModuleGone() const {
    if (away_ || replies_.deviceLost()) return true;
    std::lock_guard<std::mutex> hold(portMutex_);
    return port() != nullptr && port()->finished();
}

// ---- links ----

void DeviceController::setServer(ServerLink* server) {
    LockHolder hold(notificationLock_);
    server_ = server;
}

void DeviceController::sendToClients(const char* format, ...) {
    LockHolder hold(notificationLock_);
    if (server_ == nullptr) return;
    char text[kLineLimit + 1];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return;
    server_->sendToAll(text);
}

DevicePicture DeviceController::picture() const {
    std::lock_guard<std::mutex> hold(pictureMutex_);
    return picture_;
}

// Every picture change and its echo happen under the notificationLock, so a
// greeting taken under it never falls between the two.
void DeviceController::greet(const std::function<void(const std::string&)>& deliver) {
    LockHolder hold(notificationLock_);
    std::string greeting = describeState() + "\r\n" + modeLine(flasherAnnounced_);
    deliver(awayAnnounced_ ? greeting + "\r\nnotify module away" : greeting);
}

std::string DeviceController::modeLine(bool flasher) {
    return flasher ? "notify mode flasher" : "notify mode keyboard";
}

// ---- senders ----

bool DeviceController::writeReport(const ReportBuffer& report) {
    std::lock_guard<std::mutex> hold(portMutex_);
    if (port() == nullptr) return false;
    lastWriteOk_ = port()->write(report);
    return true;
}

template <typename Change, typename Line>
void DeviceController::changePicture(Change change, Line line) {
    LockHolder announcing(notificationLock_);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(pictureMutex_);
        change(picture_);
        text = line(picture_);
    }
    sendToClients("%s", text.c_str());
}

void DeviceController::sendSetting(DevicePicture::Setting which, std::uint8_t value) {
    changePicture([&](DevicePicture& picture) { picture.set(which, value); },
                  [&](const DevicePicture& picture) { return picture.settingLine(which); });
    writeReport(settingReport(which, value));
}

void DeviceController::setLeds(std::uint32_t mask) { sendSetting(DevicePicture::Setting::LedMask, low8(mask)); }

void DeviceController::setLcdControl(std::uint32_t bits) {
    sendSetting(DevicePicture::Setting::LcdControl, low8(bits));
}

void DeviceController::setBacklight(std::uint32_t value) {
    sendSetting(DevicePicture::Setting::Backlight, low8(value));
}

void DeviceController::setContrast(std::uint32_t value) { sendSetting(DevicePicture::Setting::Contrast, low8(value)); }

void DeviceController::clearDisplay() {
    changePicture([](DevicePicture& picture) { picture.clearRows(); },
                  [](const DevicePicture&) { return std::string("set clear"); });
    ReportBuffer report;
    report.build(OUT_REPORT_LCD_CLEAR, 0);
    writeReport(report);
}

void DeviceController::setText(std::uint32_t column, std::uint32_t row, const std::uint8_t* text, std::size_t count) {
    if (count == 0) count = std::strlen(reinterpret_cast<const char*>(text));
    if (count > kRowLength) count = kRowLength;
    changePicture([&](DevicePicture& picture) { picture.writeText(column, row, text, count); },
                  [&](const DevicePicture& picture) { return picture.textLine(row); });
    writeReport(textReport(column, row, text, count));
}

// The picture keeps the user characters, so a module that comes back gets them
// again and a newcomer's greeting names them.
void DeviceController::setFont(std::uint32_t character, const std::array<std::uint8_t, 8>& rows) {
    const std::uint8_t number = low8(character);
    changePicture([&](DevicePicture& picture) { picture.defineCharacter(number, rows); },
                  [&](const DevicePicture&) { return DevicePicture::fontLine(number, rows); });
    writeReport(glyphReport(number, rows));
}

// The echo says what the module does: the low 16 bits it gets, all ones (on
// for good) spelled -1 as clients send it.
void DeviceController::setRelay(std::int32_t timeMs) {
    auto time = static_cast<std::uint16_t>(timeMs);
    sendToClients("set relay %d", time == 0xFFFF ? -1 : static_cast<int>(time));
    writeReport(relayReport(timeMs));
}

void DeviceController::queryVersion() {
    ReportBuffer report;
    report.build(HID_REPORT_GET_VERSION, 0);
    writeReport(report);
}

// ---- answers and events ----

ReplyWait::Answer DeviceController::sendAndWait(const ReportBuffer& request) {
    replies_.arm(answerIdFor(request.id()));
    // A module that has gone away cannot answer: no use waiting out the limit.
    if (!writeReport(request) && away_) return replies_.wait(std::chrono::milliseconds(0));
    auto deadline = std::chrono::steady_clock::now() + timing_.replyLimit;
    if (HidPort* device = port()) device->readWhileWaiting([this] { return replies_.settled(); }, deadline);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return replies_.wait(std::max(left, std::chrono::milliseconds(0)));
}

// An answer tells the clients nothing and only ends a wait, so it may be taken
// on the thread that read it. Key and infrared reports become client lines, an
// error report ends no wait, and an unknown one is always logged: those keep
// their place in the queue.
bool DeviceController::takeAnswerNow(const ReportBuffer& report) {
    std::uint8_t id = report.empty() ? 0 : report.at(0);
    if (const char* name = acknowledgingReportName(id)) {
        DebugLog::print(2, "%s", name);
        replies_.recordAnswer(report, 0);
    } else if (id == HID_REPORT_EXIT_KEYBOARD) {
        DebugLog::print(2, "HID_REPORT_EXIT_KEYBOARD\n");
        replies_.recordAnswer(report, switchStatus(report));
    } else if (id == HID_REPORT_EXIT_FLASHER) {
        DebugLog::print(2, "HID_REPORT_EXIT_FLASHER\n");
        replies_.recordAnswer(report, switchStatus(report));
    } else {
        return false;
    }
    return true;
}

void DeviceController::onDeviceEnded() {
    DebugLog::print(0, "HID device has gone away\n");
    replies_.deviceGone();
    std::lock_guard<std::mutex> hold(endedHandlerMutex_);
    if (endedHandler_) endedHandler_();
}

void DeviceController::setDeviceEndedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> hold(endedHandlerMutex_);
    endedHandler_ = std::move(handler);
}

void DeviceController::onReport(const ReportBuffer& report) {
    if (takeAnswerNow(report)) return;
    std::uint8_t id = report.empty() ? 0 : report.at(0);
    if (const char* name = errorReportName(id)) {
        replies_.recordReport(report);
        DebugLog::print(2, "%s", name);
    } else if (id == IN_REPORT_KEY) {
        replies_.recordReport(report);
        announceKey(report);
    } else if (id == IN_REPORT_IR) {
        replies_.recordReport(report);
        announceInfrared(report);
    } else {
        DebugLog::print(0, "Unknown income %x\n", id);
        replies_.recordUnknown(report, 1);
    }
}

void DeviceController::announceKey(const ReportBuffer& report) {
    DebugLog::print(3, ">>> KP %x %x\n", report.at(1), report.at(2));
    sendToClients("notify key x%02x x%02x", report.at(1), report.at(2));
}

void DeviceController::announceInfrared(const ReportBuffer& report) {
    int count = report.at(1);
    // A count larger than the report holds takes only the code bytes present.
    std::size_t present = report.length() > 2 ? report.length() - 2 : 0;
    std::size_t codes = std::min<std::size_t>(static_cast<std::size_t>(count), present);

    DebugLog::print(3, ">>> IR (%02d)", count);
    std::string line = "notify ir " + std::to_string(count);
    for (std::size_t i = 0; i < codes; ++i) {
        std::uint8_t code = report.at(2 + i);
        DebugLog::print(2, " %x", code);
        char field[8];
        std::snprintf(field, sizeof field, " x%02x", code);
        line += field;
    }
    DebugLog::print(2, "\n");
    sendToClients("%s", line.c_str());
}

// ---- mode ----

void DeviceController::switchMode() {
    DebugLog::print(0, "Switching mode, tout=%d(%x)\n", static_cast<int>(switchTime_), switchTime_);
    ReportBuffer report;
    report.build(isFlasherMode() ? HID_REPORT_EXIT_FLASHER : HID_REPORT_EXIT_KEYBOARD, 2,
                 {low8(switchTime_), bits8to15(switchTime_)});
    sendAndWait(report);
}

bool DeviceController::isFlasherMode() const { return flasherMode_.load(); }

bool DeviceController::isMemoryTypeAllowed(MemoryType type) const {
    switch (type) {
        case MemoryType::Flash: return isFlasherMode();
        case MemoryType::ExternalEeprom:
        case MemoryType::InternalEeprom: return !isFlasherMode();
    }
    return false;
}

std::uint8_t DeviceController::writeReportId(MemoryType type) {
    switch (type) {
        case MemoryType::Flash: return HID_REPORT_WRITE_MEMORY;
        case MemoryType::ExternalEeprom: return OUT_REPORT_EXT_EE_WRITE;
        case MemoryType::InternalEeprom: return OUT_REPORT_INT_EE_WRITE;
    }
    return 0;
}

std::uint8_t DeviceController::readReportId(MemoryType type) {
    switch (type) {
        case MemoryType::Flash: return HID_REPORT_READ_MEMORY;
        case MemoryType::ExternalEeprom: return OUT_REPORT_EXT_EE_READ;
        case MemoryType::InternalEeprom: return OUT_REPORT_INT_EE_READ;
    }
    return 0;
}

}  // namespace zel
