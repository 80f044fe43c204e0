#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "device/ReplyWait.h"
#include "device/ReportBuffer.h"
#include "device/ReportIds.h"
#include "hex/ProgressListener.h"
#include "hid/HidPort.h"
#include "runtime/LineService.h"
#include "runtime/Lock.h"

namespace zel {

class CommandWords;
class HexRecordReader;

// The one object that talks to an opened module: brings it into a known state,
// sends every command, keeps a picture of the display, turns the module's
// reports into lines for the clients, waits for its answers, carries out the
// text commands of the clients and moves memory to and from the module.
class DeviceController : public ReportListener, public LineService {
public:
    static constexpr std::uint32_t kDefaultSwitchTimeMs = 5000;
    // The reply wait gives up after 3001 times 5 ms, about 15 s.
    static constexpr std::chrono::milliseconds kReplyLimit{3001 * 5};
    static constexpr std::chrono::milliseconds kReopenPause{1000};
    static constexpr int kOpenAttempts = 5;
    static constexpr std::size_t kRowLength = 20;
    static constexpr std::size_t kLineLimit = 500;
    // A transfer limit of "none": every address is below it.
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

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
    ~DeviceController() override;

    // LineService: the text commands of the clients.
    bool execute(const std::string& line) override;
    std::string describeState() override;
    void setServer(ServerLink* server) override;
    void greet(const std::function<void(const std::string&)>& deliver) override;
    void abandonWaits() override { replies_.abandon(); }
    void resumeWaits() override { replies_.resume(); }

    // The module went away: lets go of its port (which the caller may then
    // destroy), ends the wait of a command in progress and tells the clients
    // "notify module away". The picture stays; set commands keep changing it.
    void moduleLost();
    // The module is back on `port`: in keyboard mode it gets the whole picture
    // (the start-up screen if it never had one), in flasher mode only the open
    // sequence's version queries; then the clients hear "notify module back".
    void moduleReturned(HidPort* port);
    bool isModuleAway() const { return away_.load(); }

    void setProgressListener(ProgressListener* listener);

    // Formats a line (cut to 500 characters) and hands it to the server, if one is attached.
    void sendToClients(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Called on the port's reader thread with each whole input report.
    void onReport(const ReportBuffer& report) override;

    // Senders: update the picture, echo to the clients, write the report. None waits.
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

    // Sends the mode-switch report and waits for the answer; the outcome stays in replyStatus().
    void switchMode();

    bool isFlasherMode() const;
    bool isMemoryTypeAllowed(MemoryType type) const;
    static std::uint8_t readReportId(MemoryType type);
    static std::uint8_t writeReportId(MemoryType type);

    // Programs an Intel HEX file into flash (flasher mode) or an EEPROM (keyboard mode).
    // Data at or above `limit` is neither erased nor written.
    bool writeHexFile(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t limit = kNoLimit);
    // Reads [start, end) into an Intel HEX file, in whole read blocks.
    bool readToHexFile(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t start,
                       std::uint32_t end);
    // Erases flash from start in 64-byte steps while below end.
    void eraseRange(std::uint8_t quiet, std::uint32_t start, std::uint32_t end);

    // Splash screens: the 285-character text form to a HEX file of the 235-byte image, and back.
    static bool buildScreenImage(const std::string& path, std::string_view text);
    static std::string formatScreenText(std::span<const std::uint8_t> image);

    bool lastWriteOk() const { return lastWriteOk_.load(); }
    std::int32_t replyStatus() const { return replies_.status(); }
    ReportBuffer lastReport() const { return replies_.lastReport(); }
    std::uint32_t switchTime() const { return switchTime_; }
    // The private folder of the EEPROM commands' working files.
    const std::string& workingDirectory() const;

private:
    using Glyph = std::array<std::uint8_t, 8>;
    struct Picture {
        std::uint8_t ledMask = 0;
        std::uint8_t lcdControl = 0;
        std::uint8_t backlight = 0;
        std::uint8_t contrast = 0;
        std::array<std::uint8_t, kRowLength> rows[2];
        std::map<std::uint8_t, Glyph> glyphs;  // the user characters set so far, by number
        Picture();
    };

    // Up to five attempts of `attempt`, each failed one followed by close, pause and reopen.
    template <typename Attempt>
    void runOpenSequence(Attempt attempt);
    void openAsConfigured();
    void writeStartupScreen();
    void queryVersions();
    // Writes the whole picture to the module, echoing nothing.
    void writePicture();
    // False when there was no port to write to.
    bool writeReport(const ReportBuffer& report);
    void sendSetting(std::uint8_t Picture::*field, std::uint8_t value, const char* echo, std::uint8_t reportId);
    static ReportBuffer textReport(std::uint32_t column, std::uint32_t row, const std::uint8_t* text,
                                   std::size_t count);
    static ReportBuffer glyphReport(std::uint32_t character, const Glyph& rows);
    static std::string fontLine(std::uint8_t character, const Glyph& rows);
    // Arms the reply wait, writes the request and waits for the answer.
    ReplyWait::Answer sendAndWait(const ReportBuffer& request);
    void notifyProgress(std::uint8_t quiet, ProgressCode code, int a, int b);
    void announceKey(const ReportBuffer& report);
    void announceInfrared(const ReportBuffer& report);

    // Interpreter parts (commands/).
    bool executeSet(std::string_view keyword, CommandWords& words, const std::string& line);
    bool executeGet(std::string_view keyword);
    bool executeText(CommandWords& words);
    bool executeFont(CommandWords& words);
    void programScreens(MemoryType type, const char* fileName, std::string_view text);
    void writeExternalScreensMark();
    void answerScreens(MemoryType type, const char* fileName, const char* answer);

    // Transfer parts (hex/).
    // `sentReports` tells whether the run got as far as sending an erase or write report.
    int programFile(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t limit,
                    bool& sentReports);
    int erasePass(std::uint8_t quiet, HexRecordReader& reader, std::uint32_t limit);
    int writePass(std::uint8_t quiet, MemoryType type, HexRecordReader& reader, std::uint32_t limit);
    int writeBlock(MemoryType type, std::uint32_t address, const std::uint8_t* data, std::size_t count);
    int readRange(std::uint8_t quiet, MemoryType type, const std::string& path, std::uint32_t start,
                  std::uint32_t end);
    int eraseSteps(std::uint8_t quiet, std::uint32_t start, std::uint32_t end);
    void sendErase(std::uint32_t address);
    ReplyWait::Answer eraseAndWait(std::uint32_t address);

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
    std::mutex portMutex_;
    ReplyWait replies_;

    mutable std::mutex pictureMutex_;  // a leaf lock: taken alone, never while waiting
    Picture picture_;

    Lock notificationLock_;
    Lock operationLock_;
    ServerLink* server_ = nullptr;
    ProgressListener* progressListener_ = nullptr;
};

}  // namespace zel
