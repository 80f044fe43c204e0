/*
 * Runs one parsed command against the module without a window and returns an exit status. The
 * window's flows in FlasherLogic do the work; a view without a screen answers their questions from
 * the command's options, gathers their messages and draws progress. A session ties these together:
 * it checks a file to write, connects, refuses options that do not suit the module's mode, runs
 * the flow, then turns outcome and messages into status and output. A write can be followed by a
 * verify, which rebuilds the expected bytes from the file already read and compares them with a
 * fresh read of the module.
 */
#include "zelburn/CommandRunner.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "hex/CheckedHexFile.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"
#include "zelburn/Address.h"
#include "zelburn/FileCompare.h"
#include "zelburn/FlasherLogic.h"
#include "zelburn/OutputFiles.h"

namespace zel {
namespace {

// A verify image may reach 16 MiB, as far as a read may go.
constexpr std::uint32_t kMaxVerifyAddress = FlasherLogic::kMaxRangeEnd;
constexpr int kProgressBarWidth = 30;

// Prints a text of the window with plain line ends and a final one, and any
// control byte that came from a file or the module spelled out.
void printText(std::FILE* file, const std::string& windowText) {
    const std::string text = printableLines(windowText);
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return only in front of a line feed: "a\r\nb" becomes "a\nb", and a
        // lone one stays. An empty text still prints one empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    if (plain.empty() || plain.back() != '\n') plain += '\n';
    std::fputs(plain.c_str(), file);
    std::fflush(file);
}

// Answers the window's questions from the command's options, collects its
// messages and draws the progress bar on a terminal.
class HeadlessView final : public FlasherView {
public:
    HeadlessView(const CommandOptions& options, std::FILE* err)
        : options_(options), err_(err), terminal_(::isatty(::fileno(err)) == 1) {}

    // The logic's constructor needs the view, so the view comes first and learns of the logic
    // here. Until then drawProgress returns without drawing.
    void attach(const FlasherLogic* logic) { logic_ = logic; }

    void showMessage(const std::string& text) override { messages_.push_back(text); }
    // Nobody is there to ask: giving the command counts as consent to every confirmation.
    bool confirm(const std::string&) override { return true; }
    bool askWriteAboveLimit() override { return options_.noLimit; }
    std::optional<MemoryType> askEepromType() override {
        return options_.eeprom.value_or(MemoryType::InternalEeprom);
    }
    std::optional<std::string> askOpenFile() override { return options_.file; }
    std::optional<std::string> askSaveFile(const std::string&) override { return options_.file; }
    std::optional<AddressRangeText> askRange(const AddressRangeText& initial) override {
        // Each bound falls back on its own to the one the flow proposes. With only "--to x4000"
        // and a proposed start of x2000, the range checked is x2000 to x4000.
        AddressRangeText range{options_.from.value_or(initial.from), options_.to.value_or(initial.to)};
        if (!rangeAccepted(range.from, range.to)) return std::nullopt;
        return range;
    }
    std::optional<CompareChoice> askCompare(const CompareChoice& initial) override {
        CompareChoice choice = initial;
        if (options_.from) choice.from = *options_.from;
        if (options_.to) choice.to = *options_.to;
        if (!rangeAccepted(choice.from, choice.to)) return std::nullopt;
        if (options_.file1) {
            choice.setFromController(false);
            choice.file1 = *options_.file1;
        } else {
            // The module is read into a file of our own, never one of the user's.
            readInto_ = std::make_unique<PrivateTemporaryFile>("zelburn-compare");
            if (readInto_->path().empty()) {
                usageError_ = "no temporary file for the module's memory can be made";
                return std::nullopt;
            }
            choice.file1 = readInto_->path();
        }
        choice.file2 = options_.file;
        choice.dump = options_.dump;
        return choice;
    }
    void showResults(const std::string& text) override { results_ = text; }
    void setWaitCursor(bool) override {}
    void stateChanged() override { drawProgress(); }
    // Runs the task at once on the calling thread, before post returns, as there is no event loop
    // to queue it in.
    void post(std::function<void()> task) override { task(); }

    // Prints and forgets the collected messages.
    void flushMessages(std::FILE* file) {
        // The bar is removed first; otherwise a message would start on the same terminal line.
        endProgressLine();
        for (const std::string& message : messages_) printText(file, message);
        messages_.clear();
    }
    const std::string& results() const { return results_; }
    // Why the command's options cannot be used with the module; empty when they can.
    const std::string& usageError() const { return usageError_; }

private:
    // The command line checks what the window's range dialog leaves to the
    // flow, here with the mode's default for a bound the options left out.
    bool rangeAccepted(const std::string& from, const std::string& to) {
        // Stores the result even when it is good, which clears the reason left by an earlier
        // question.
        usageError_ = rangeProblem(options_.kind, from, to);
        return usageError_.empty();
    }

    void drawProgress() {
        if (!terminal_ || logic_ == nullptr) return;
        // The snapshot is taken before the lock, so drawMutex_ is not held during the call into
        // the logic.
        FlasherSnapshot now = logic_->snapshot();
        std::lock_guard lock(drawMutex_);
        // Redraws only when the status text changes; a new progress value under the same text
        // leaves the bar as it is.
        if (now.statusText == drawnStatus_) return;
        drawnStatus_ = now.statusText;
        if (now.statusText.empty()) {
            clearLine();
            return;
        }
        // Integer share of the bar: 128 of 256 gives 128 * 30 / 256 = 15 marks. The test for a
        // maximum of 0 avoids a division by zero.
        int filled = now.progressMaximum > 0 ? now.progressValue * kProgressBarWidth / now.progressMaximum : 0;
        // Keeps both lengths below from 0 to 30; a negative one would turn into a huge count in
        // the cast to size_t.
        filled = std::clamp(filled, 0, kProgressBarWidth);
        // Returns to the start of the line and writes over it; the closing code erases what a
        // longer earlier text left behind. No line feed follows, which lineOpen_ records.
        std::fprintf(err_, "\r[%s%s] %s\033[K", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kProgressBarWidth - filled), '.').c_str(),
                     now.statusText.c_str());
        std::fflush(err_);
        lineOpen_ = true;
    }

    void endProgressLine() {
        std::lock_guard lock(drawMutex_);
        clearLine();
        // Forgetting the text lets the next flow draw its bar even if it starts with the same
        // status.
        drawnStatus_.clear();
    }

    // Callers hold drawMutex_, which guards lineOpen_ and drawnStatus_; taking it here again would
    // lock a std::mutex twice from one thread.
    void clearLine() {
        if (!lineOpen_) return;
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        lineOpen_ = false;
    }

    const CommandOptions& options_;
    std::FILE* err_;
    bool terminal_;
    const FlasherLogic* logic_ = nullptr;
    std::vector<std::string> messages_;
    std::string results_;
    std::mutex drawMutex_;
    std::string drawnStatus_;
    bool lineOpen_ = false;
    std::string usageError_;
    std::unique_ptr<PrivateTemporaryFile> readInto_;  // compare's read of the module
};

// The debug log of a command goes to standard error when a level was given,
// nowhere otherwise; the previous channel is back afterwards.
class CommandLogChannel {
public:
    explicit CommandLogChannel(bool toStandardError) {
        if (toStandardError) {
            DebugLog::setChannel([](std::string_view message) {
                const std::string text = printableLines(message);
                std::fwrite(text.data(), 1, text.size(), stderr);
                std::fflush(stderr);
            });
        } else {
            DebugLog::setChannel({});
        }
    }
    ~CommandLogChannel() { DebugLog::resetChannel(); }
    CommandLogChannel(const CommandLogChannel&) = delete;
    CommandLogChannel& operator=(const CommandLogChannel&) = delete;
};

// What a programming run of a file writes: the records in file order up to the
// first at or above the limit, a record that reaches the limit cut there.
struct WrittenImage {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> written;
    // The highest value, so that the first record's address replaces it in std::min. An `end` of 0
    // means that no byte was collected.
    std::uint32_t start = 0xFFFFFFFFu;
    std::uint32_t end = 0;
};

// Gives false when the file is not usable or when collected bytes would lie beyond
// kMaxVerifyAddress; the image may then be half filled and must not be used.
bool collectWritten(const CheckedHexFile& file, std::uint32_t limit, WrittenImage& image) {
    if (!file.ok()) return false;
    for (std::size_t index = 0; index < file.recordCount(); ++index) {
        const CheckedHexFile::Record record = file.record(index);
        std::uint32_t address = record.address;
        auto count = static_cast<std::uint32_t>(record.data.size());
        bool last = false;
        if (limit != ModuleConnection::kNoLimit) {
            // Ends the whole collection, not just this record: later records are left out even if
            // their addresses are below the limit.
            if (address >= limit) return true;
            // With a limit of xF000, a record of 16 bytes at xEFF8 keeps 8 bytes and becomes the
            // last. One that ends exactly at the limit keeps all its bytes but is also the last.
            if (address + count >= limit) {
                count = limit - address;
                last = true;
            }
        }
        // Written as a subtraction because address + count could wrap round in 32 bits for a high
        // address and pass the test. It stands before the resize, so a far address with data is
        // refused before memory is taken for it.
        if (count > 0 && (address >= kMaxVerifyAddress || count > kMaxVerifyAddress - address)) return false;
        if (address + count > image.bytes.size()) {
            // Both vectors grow together and stay the same length. The 0xFF in gaps between
            // records is only filler; `written` tells it from a real 0xFF of the file.
            image.bytes.resize(address + count, 0xFF);
            image.written.resize(address + count, false);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // A later record at the same address replaces the earlier byte.
            image.bytes[address + i] = record.data[i];
            image.written[address + i] = true;
        }
        if (count > 0) {
            image.start = std::min(image.start, address);
            image.end = std::max(image.end, address + count);
        }
        if (last) return true;
    }
    return true;
}

// Holds what one command needs from connection to exit status. The line, the connector and both
// streams belong to the caller and must outlive the session.
class CommandSession {
    // A command opens the module without painting the start-up screen over what others show.
    static FlasherSettings quietly(FlasherSettings settings) {
        settings.quietOpen = true;
        return settings;
    }

public:
    CommandSession(const ParsedCommandLine& line, ModuleConnector& connector, std::FILE* out, std::FILE* err)
        : line_(line),
          out_(out),
          err_(err),
          log_(line.settings.debugLevelGiven),
          view_(line.command, err),
          logic_(quietly(line.settings), connector, view_, jobs_) {
        view_.attach(&logic_);
        // Done before run() calls start(), so that the logic already knows it is to have no server
        // when it starts.
        logic_.setServerEnabled(false);
    }

    int run() {
        // Comes before start(), so a file that cannot be used ends the command while the module is
        // still untouched.
        if (line_.command.kind == CommandKind::Write && !readFileToWrite()) return kExitFailed;
        logic_.start();
        if (!logic_.connected()) {
            std::fputs("zelburn: no module found\n", err_);
            return kExitNoModule;
        }
        // The mode is known only once connected, so this check cannot move to the command line's
        // parsing; it must still come before any flow runs.
        if (int status = checkOptionsForMode(); status != kExitOk) return status;
        switch (line_.command.kind) {
            case CommandKind::Info: return info();
            case CommandKind::Write: return write();
            case CommandKind::Read: logic_.read(); return finishFlow();
            case CommandKind::Erase: logic_.eraseFlash(); return finishFlow();
            case CommandKind::Compare: return compare();
            case CommandKind::Switch: return switchMode();
            case CommandKind::None: break;
        }
        return kExitUsage;
    }

private:
    // The file is read and checked once, before the module is spoken to: the
    // write and its verify use what was read, and a damaged file opens nothing.
    bool readFileToWrite() {
        auto file = std::make_shared<const CheckedHexFile>(line_.command.file);
        if (!file->ok()) {
            std::fprintf(err_, "zelburn: %s; nothing written\n", file->problem().c_str());
            return false;
        }
        fileToWrite_ = file;
        // The write flow asks for the file by path and gets the object already checked, so a
        // change on disk in between does not reach the module. The lambda shares ownership with
        // fileToWrite_; another path is read afresh.
        logic_.setHexFileSource([file](const std::string& path) {
            return path == file->path() ? file : std::make_shared<const CheckedHexFile>(path);
        });
        return true;
    }

    int usage(const std::string& message) {
        std::fprintf(err_, "zelburn: %s\n", message.c_str());
        return kExitUsage;
    }

    // An option for the other mode would reach the wrong memory (--eeprom in
    // flasher mode writes flash), so it is refused before any transfer.
    int checkOptionsForMode() {
        const CommandOptions& options = line_.command;
        bool flasherMode = logic_.connection()->isFlasherMode();
        if (options.eeprom && flasherMode) {
            return usage("--eeprom: the module is in flasher mode, where only flash can be reached; "
                         "switch it to keyboard mode for the EEPROMs");
        }
        if (options.noLimit && !flasherMode) {
            return usage("--no-limit: the module is in keyboard mode, where write programs an EEPROM; "
                         "the flash limit applies in flasher mode only");
        }
        return kExitOk;
    }

    // Translates the last flow's outcome, so it is meaningful only after a flow has run. An
    // outcome without a case of its own counts as a failure.
    int exitStatus() const {
        switch (logic_.lastOutcome()) {
            case FlowOutcome::Succeeded: return kExitOk;
            case FlowOutcome::BadRange: return kExitUsage;
            case FlowOutcome::NotConnected: return kExitNoModule;
            default: return kExitFailed;
        }
    }

    // Prints the flow's messages where they belong and gives its exit status.
    int finishFlow() {
        // Looked at first, because a refused question also ends the flow without success; the
        // reason kept by the view says more than the outcome would, and the status becomes that of
        // a usage error.
        if (!view_.usageError().empty()) return usage(view_.usageError());
        int status = exitStatus();
        view_.flushMessages(status == kExitOk ? out_ : err_);
        return status;
    }

    void printMode() {
        std::fprintf(out_, "mode: %s\n", logic_.connection()->isFlasherMode() ? "flasher" : "keyboard");
    }

    int info() {
        ModuleIdentity identity = logic_.connection()->identity();
        // The product name comes from the module, so it goes through printableText; the other
        // values are numbers. Ids are padded to four digits: 4d8 prints as 04d8.
        std::fprintf(out_, "product: %s\n", printableText(identity.product).c_str());
        printMode();
        std::fprintf(out_, "vendor: %04x\n", static_cast<unsigned>(identity.vendorId));
        std::fprintf(out_, "product id: %04x\n", static_cast<unsigned>(identity.productId));
        std::fprintf(out_, "input report length: %u\n", static_cast<unsigned>(identity.inputReportLength));
        std::fprintf(out_, "output report length: %u\n", static_cast<unsigned>(identity.outputReportLength));
        std::fflush(out_);
        return kExitOk;
    }

    int write() {
        logic_.writeHex();
        int status = finishFlow();
        // A failed write is not verified; its own status stands.
        if (status != kExitOk || !line_.command.verify) return status;
        return verify();
    }

    // Reads back every address the file wrote and compares.
    int verify() {
        const CommandOptions& options = line_.command;
        bool flasherMode = logic_.connection()->isFlasherMode();
        // Must name the memory that the write went to: flash in flasher mode, otherwise the EEPROM
        // with the same default that askEepromType gives.
        MemoryType type = flasherMode ? MemoryType::Flash : options.eeprom.value_or(MemoryType::InternalEeprom);
        // The same choice that askWriteAboveLimit answers. With a different limit, verify would
        // expect bytes that were not programmed or pass over some that were.
        std::uint32_t limit =
            flasherMode && !options.noLimit ? FlasherLogic::kFlashLimit : ModuleConnection::kNoLimit;
        WrittenImage expected;
        if (!fileToWrite_ || !collectWritten(*fileToWrite_, limit, expected)) {
            std::fprintf(err_, "zelburn: verify: cannot take the written addresses from %s\n", options.file.c_str());
            return kExitFailed;
        }
        // Has to return before the read: `start` is still 0xFFFFFFFF here and would make a range
        // that runs backwards.
        if (expected.end == 0) {
            std::fputs("Verify: the file wrote nothing\n", out_);
            return kExitOk;
        }
        PrivateTemporaryFile readBack("zelburn-verify");
        logic_.readRange(type, readBack.path(), expected.start, expected.end);
        // The write's messages were printed and forgotten by the first finishFlow, so only those
        // of the read appear now.
        int status = finishFlow();
        if (status != kExitOk) return status;
        ByteImage actual(expected.end);
        if (!actual.valid() || !loadHexFile(readBack.path(), actual)) {
            std::fputs("zelburn: verify: cannot load the memory read back\n", err_);
            return kExitFailed;
        }
        // The read covers gaps between records too, where the module may hold anything and the
        // expected image holds filler; the written flags go along to mark which bytes count.
        std::string differences = listDifferences(expected.bytes, actual.bytes(), &expected.written);
        if (!differences.empty()) {
            printText(err_, differences);
            std::fputs("Verify failed\n", err_);
            return kExitFailed;
        }
        std::fprintf(out_, "Verify: x%X to x%X identical\n", expected.start, expected.end);
        return kExitOk;
    }

    int compare() {
        logic_.compare();
        int status = finishFlow();
        const CompareResult& result = logic_.lastCompare();
        // A flow can succeed without having compared anything; its status is then returned and no
        // result text is printed.
        if (status != kExitOk || result.kind != CompareResult::Kind::Compared) return status;
        printText(out_, view_.results());
        // Differences give the failure status although the flow itself succeeded, so a script can
        // tell the two results apart.
        return result.identical ? kExitOk : kExitFailed;
    }

    int switchMode() {
        logic_.switchMode();
        int status = finishFlow();
        // Asked again because the switch may have lost the module, and printMode needs a
        // connection. The mode is also printed after a failed switch if the module is still there,
        // and shows where it ended up.
        if (logic_.connected()) printMode();
        return status;
    }

    const ParsedCommandLine& line_;
    std::FILE* out_;
    std::FILE* err_;
    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. The log channel is set before the logic exists and reset after it is gone; the job
    // runner and the view stand before the logic, which is given references to both.
    CommandLogChannel log_;
    InlineJobRunner jobs_;
    HeadlessView view_;
    FlasherLogic logic_;
    std::shared_ptr<const CheckedHexFile> fileToWrite_;
};

}  // namespace

int runCommand(const ParsedCommandLine& line, ModuleConnector& connector, std::FILE* out, std::FILE* err) {
    // The session lives only for this call, so the module logic is gone and the log channel is
    // reset by the time the status reaches the caller.
    CommandSession session(line, connector, out, err);
    return session.run();
}

}  // namespace zel
