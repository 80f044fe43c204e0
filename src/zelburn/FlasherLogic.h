#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zelburn/FlasherSettings.h"
#include "zelburn/FlasherView.h"
#include "zelburn/JobRunner.h"
#include "zelburn/ModuleConnection.h"
#include "zelburn/TransferFlows.h"
#include "zelburn/TransferStatus.h"

namespace zel {

// Everything the flasher window shows, copied out at one moment.
struct FlasherSnapshot {
    std::string manufacturer;
    std::string vendor;
    std::string device;
    int port = 0;
    int debugLevel = 0;
    std::string log;  // line ends CR LF, at most 2000 characters
    bool settingsEditable = true;  // "Manufacturer:", "Vendor:", "Port (TCP/IP):"
    bool writeEnabled = false;
    bool eraseEnabled = false;
    bool readEnabled = false;
    bool compareEnabled = false;
    bool switchEnabled = false;
    std::string switchCaption;
    std::string groupCaption;
    std::string statusText;
    std::string serverText;  // whether and where the TCP server listens
    int progressMaximum = 100;
    int progressValue = 0;
    int windowHeight = 0;
    bool busy = false;
};

// The flasher window's fields, flows and messages without any widget. The
// window binds it to controls; the command line drives it with preset answers.
// Flows start on the window's thread; their transfers run as jobs of the
// JobRunner, so progress and log arrive from other threads. The memory
// transfers' flows are TransferFlows; this class connects, switches the mode
// and reconnects, and keeps what the window shows.
class FlasherLogic : private TransferObserver, private FlowHost {
public:
    static constexpr int kMaxLogLength = 2000;
    static constexpr int kHeightWithoutLog = 220;
    static constexpr int kHeightWithLog = 340;
    static constexpr int kMaxDebugLevel = 5;
    static constexpr std::uint32_t kFlashLimit = TransferFlows::kFlashLimit;
    static constexpr std::uint32_t kReconnectPauseMs = 2000;
    static constexpr int kReconnectAttempts = 5;
    static constexpr std::uint32_t kMaxRangeEnd = TransferFlows::kMaxRangeEnd;

    // Sleeps for the given time; false when the sleep was cut short by tear-down.
    using Sleeper = std::function<bool(std::uint32_t ms)>;

    FlasherLogic(const FlasherSettings& settings, ModuleConnector& connector, FlasherView& view, JobRunner& jobs);
    ~FlasherLogic() override;
    FlasherLogic(const FlasherLogic&) = delete;
    FlasherLogic& operator=(const FlasherLogic&) = delete;

    // The command line runs no server.
    void setServerEnabled(bool enabled) { serverEnabled_ = enabled; }
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // The command line hands over the file it has checked already, so it is read once.
    void setHexFileSource(TransferFlows::HexFileSource source) { transfers_.setHexFileSource(std::move(source)); }

    // Fields edited in the controls.
    void setManufacturer(std::string text);
    void setVendor(std::string text);
    void setPort(int port);
    // Also the debug threshold and the window height.
    void setDebugLevel(int level);
    FlasherSnapshot snapshot() const;

    // At window creation: applies the debug level and connects.
    void start();
    void connect();
    void writeHex();
    void eraseFlash();
    void read();
    void compare();
    void switchMode();
    // A read without dialogs (the command line's check after a write): same
    // transfer, progress and result message as the read flow.
    void readRange(MemoryType type, const std::string& path, std::uint32_t from, std::uint32_t to);
    // Waits for a running job, then destroys server, controller and port.
    void tearDown();
    // The window asks to close. A transfer is never cut off half-way: the
    // close is refused with a message while one runs. A mode switch's pauses
    // end at once and the window closes when the switch has wound up.
    enum class CloseAnswer { Now, WhenIdle, Refused };
    CloseAnswer requestClose();

    // The debug log's channel: any thread.
    void appendLog(std::string_view text);

    bool busy() const;
    bool connected() const { return module_ != nullptr; }
    ModuleConnection* connection() { return module_.get(); }
    FlowOutcome lastOutcome() const { return outcome_; }
    const CompareResult& lastCompare() const { return transfers_.lastCompare(); }

private:
    struct Fields;

    void notify(int quiet, int code, std::int64_t a, std::int64_t b) override;
    void explainFailure(int quiet, FailureCause cause, const std::string& detail) override;
    void setBusy(bool busy) override;
    void finish(FlowOutcome outcome) override { outcome_ = outcome; }

    void connectNow();
    void enableForMode(bool flasherMode);
    bool connectionGood() const;
    bool switchAndReconnect();
    // True when a flow may start: no flow runs and a module is connected ("Connect first!" otherwise).
    bool mayStartFlow();
    void setDevice(std::string text);
    void setServerText(std::string text);
    bool sleepFor(std::uint32_t ms);
    void endSleeps();

    const FlasherSettings settings_;
    ModuleConnector& connector_;
    FlasherView& view_;
    JobRunner& jobs_;
    bool serverEnabled_ = true;
    Sleeper sleeper_;

    mutable std::mutex mutex_;  // guards fields_; never held while calling out
    std::unique_ptr<Fields> fields_;
    TransferStatus status_;
    TransferFlows transfers_;

    std::unique_ptr<ModuleConnection> module_;
    FlowOutcome outcome_ = FlowOutcome::None;

    std::mutex sleepMutex_;
    std::condition_variable sleepWake_;
    bool tearingDown_ = false;
};

}  // namespace zel
