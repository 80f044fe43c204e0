#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "device/DevicePicture.h"
#include "device/ReplyWait.h"
#include "hid/HidPort.h"
#include "report/ReportBuffer.h"
#include "report/ReportIds.h"
#include "runtime/LineService.h"
#include "runtime/Lock.h"

namespace zel {

// The one object that talks to an opened module: brings it into a known state,
// sends every command, keeps a picture of the display, turns the module's
// reports into lines for the clients and waits for its answers. The clients'
// text commands and the memory transfers work through it from the layers above.
class DeviceController : public ReportListener {
public:
    static constexpr std::uint32_t kDefaultSwitchTimeMs = 5000;
    // The reply wait gives up after 3001 times 5 ms, about 15 s.
    static constexpr std::chrono::milliseconds kReplyLimit{3001 * 5};
    static constexpr std::chrono::milliseconds kReopenPause{1000};
    static constexpr int kOpenAttempts = 5;
    static constexpr std::size_t kRowLength = DevicePicture::kRowLength;
    static constexpr std::size_t kLineLimit = 500;

    struct Timing {
        std::chrono::milliseconds replyLimit = kReplyLimit;
        std::chrono::milliseconds reopenPause = kReopenPause;
    };

    // What the open sequence writes to a module in keyboard mode.
    enum class Opening {
        StartupScreen,  // the start-up screen (a module in flasher mode gets its version queries)
        Quiet,          // nothing at all: the display keeps what others put there
    };

    // Registers with the port (which may be null) and runs the open sequence:
    // up to five attempts, each followed on failure by close, pause and reopen.
    explicit DeviceController(HidPort* port, std::uint32_t switchTimeMs = kDefaultSwitchTimeMs,
                              Opening opening = Opening::StartupScreen);
    // The same with other time limits, so tests of time-outs run in milliseconds.
    DeviceController(HidPort* port, std::uint32_t switchTimeMs, Timing timing,
                     Opening opening = Opening::StartupScreen);
    // No module yet: the controller starts away, as after moduleLost, with the
    // start-up screen as its picture, so clients are greeted with what the
    // first module (brought by moduleReturned) is going to show.
    struct AwaitModule {};
    explicit DeviceController(AwaitModule, std::uint32_t switchTimeMs = kDefaultSwitchTimeMs);
    ~DeviceController() override;

    // A copy of the picture, taken whole between two changes.
    DevicePicture picture() const;
    // The picture as protocol lines.
    std::string describeState() const { return picture().stateLines(); }
    // Attaches (or, with null, detaches) the server that receives the produced lines.
    void setServer(ServerLink* server);
    // Hands the greeting to `deliver` while no picture change can be announced:
    // the picture, the module's mode ("notify mode keyboard" or "notify mode
    // flasher"), and "notify module away" after it while the module is away.
    void greet(const std::function<void(const std::string&)>& deliver);
    // The line that tells clients the module's mode.
    static std::string modeLine(bool flasher);

    // The module went away: lets go of its port (which the caller may then
    // destroy), ends the wait of a command in progress and tells the clients
    // "notify module away". The picture stays; set commands keep changing it.
    void moduleLost();
    // The module is back on `port`: in keyboard mode it gets the whole picture
    // (the start-up screen if it never had one), in flasher mode only the open
    // sequence's version queries; then the clients hear its mode when it is
    // not the one they were last told, and "notify module back".
    void moduleReturned(HidPort* port);
    bool isModuleAway() const { return away_.load(); }
    // Away, or its device has ended and the owner has not yet called moduleLost.
    bool isModuleGone() const;

    // Formats a line (cut to 500 characters) and hands it to the server, if one is attached.
    void sendToClients(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Called on the port's delivery thread with each whole input report.
    void onReport(const ReportBuffer& report) override;
    // Takes the answers that only end a reply wait (acknowledgements and
    // mode-switch answers) on the thread that read them; key, infrared, error
    // and unknown reports are left to onReport, which records answers the same way.
    bool takeAnswerNow(const ReportBuffer& report) override;
    // The port's device ended: every reply wait ends at once, now and until the
    // port is reopened, with deviceLost set, instead of waiting out its limit.
    void onDeviceEnded() override;
    // The port's device ended and was not reopened since.
    bool deviceLost() const { return replies_.deviceLost(); }
    // Called on the port's reader thread each time its device ends (after the
    // reply waits have been ended), so an owner hears of the loss without
    // looking. It must return at once, like onDeviceEnded; empty: nobody.
    void setDeviceEndedHandler(std::function<void()> handler);

    // Senders: update the picture, echo to the clients, write the report. None
    // waits. The relay has no picture but is echoed all the same.
    void setLeds(std::uint32_t mask);
    void setLcdControl(std::uint32_t bits);
    void setBacklight(std::uint32_t value);
    void setContrast(std::uint32_t value);
    void clearDisplay();
    // `count` 0 means up to the first zero byte; more than 20 bytes are cut to 20.
    void setText(std::uint32_t column, std::uint32_t row, const std::uint8_t* text, std::size_t count);
    void setFont(std::uint32_t character, const std::array<std::uint8_t, 8>& rows);
    void setRelay(std::int32_t timeMs);
    void queryVersion();

    // Ends every reply wait at once, now and from then on, as a time-out, so that a
    // transfer or command in progress finishes quickly when its owner shuts down.
    void abandonReplyWaits() { replies_.abandon(); }
    void resumeReplyWaits() { replies_.resume(); }

    // Held by a command or transfer for its whole run, so that runs never interleave.
    Lock& operationLock() { return operationLock_; }
    // Arms the reply wait, writes the request and waits for the answer.
    ReplyWait::Answer sendAndWait(const ReportBuffer& request);
    // Writes a report without waiting; false when there was no port to write to.
    bool writeReport(const ReportBuffer& report);

    // Sends the mode-switch report and waits for the answer; the outcome stays in replyStatus().
    void switchMode();

    bool isFlasherMode() const;
    bool isMemoryTypeAllowed(MemoryType type) const;
    static std::uint8_t readReportId(MemoryType type);
    static std::uint8_t writeReportId(MemoryType type);

    bool lastWriteOk() const { return lastWriteOk_.load(); }
    std::int32_t replyStatus() const { return replies_.status(); }
    ReportBuffer lastReport() const { return replies_.lastReport(); }
    std::uint32_t switchTime() const { return switchTime_; }

private:
    // Up to five attempts of `attempt`, each failed one followed by close, pause and reopen.
    template <typename Attempt>
    void runOpenSequence(Attempt attempt);
    void openAsConfigured();
    void writeStartupScreen();
    void queryVersions();
    // Writes the whole picture to the module, echoing nothing.
    void writePicture();
    // Changes the picture and announces `line(picture)` as one step, so that a
    // greeting never falls between the two.
    template <typename Change, typename Line>
    void changePicture(Change change, Line line);
    void sendSetting(DevicePicture::Setting which, std::uint8_t value);
    void announceKey(const ReportBuffer& report);
    void announceInfrared(const ReportBuffer& report);

    const std::uint32_t switchTime_;
    const Timing timing_;
    const Opening opening_;
    std::atomic<bool> lastWriteOk_{true};
    // The mode of the present port, kept so no thread reads a port that is being replaced.
    std::atomic<bool> flasherMode_{false};
    std::atomic<bool> away_{false};
    bool startupScreenWritten_ = false;  // under the operationLock
    // Held around every use of the port by a sender, so that moduleLost can
    // take the port away from under a running command.
    mutable std::mutex portMutex_;
    ReplyWait replies_;

    mutable std::mutex pictureMutex_;  // a leaf lock: taken alone, never while waiting
    DevicePicture picture_;

    std::mutex endedHandlerMutex_;  // a leaf lock: held while the handler runs
    std::function<void()> endedHandler_;

    Lock notificationLock_;
    Lock operationLock_;
    ServerLink* server_ = nullptr;
    bool awayAnnounced_ = false;  // under the notificationLock: what a newcomer must be told
    // Under the notificationLock: the mode every client was last told. It
    // stays while the module is away, so a module back in the mode it left in
    // tells nothing new and one back in the other mode is announced.
    bool flasherAnnounced_ = false;
};

}  // namespace zel
