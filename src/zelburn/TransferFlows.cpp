/*
 * Runs the flasher's write, erase, read and compare from the first question to the final message.
 * A flow asks its questions first and ends early through the host when one is cancelled or
 * refused; then it packs the answers into a job for runTransfer. That method marks the flasher
 * busy, runs the job and, in the completion, takes the result from the shared status and shows it.
 * Jobs hold the module by reference and completions hold this object, so both must live until the
 * completion has run.
 */
#include "zelburn/TransferFlows.h"

#include <filesystem>

#include "hex/CheckedHexFile.h"
#include "zelburn/Address.h"
#include "zelburn/FlasherTexts.h"
#include "zelburn/OutputFiles.h"

namespace zel {
namespace {

// Whether two names lead to the same file, or would once it exists.
bool sameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    // True for two existing names of one file, links included. Names that do not exist yet are
    // compared as resolved paths below, where /tmp/a/../x.hex and /tmp/x.hex come out equal.
    if (std::filesystem::equivalent(first, second, error) && !error) return true;
    std::filesystem::path a = std::filesystem::weakly_canonical(first, error);
    // A path that cannot be resolved counts as a different file.
    if (error) return false;
    std::filesystem::path b = std::filesystem::weakly_canonical(second, error);
    return !error && a == b;
}

// The read goes into a file beside the chosen one, which it replaces only
// when complete: a failed read leaves the old file as it was.
struct StagedRead {
    explicit StagedRead(const std::string& target) : file(target) {}

    void run(ModuleConnection& module, MemoryType type, std::uint32_t from, std::uint32_t to) {
        if (file.path().empty()) {  // no file can be made there; the read says so itself
            module.readToHexFile(0, type, file.target(), from, to);
            return;
        }
        if (module.readToHexFile(0, type, file.path(), from, to)) {
            replaced = file.commit();
            if (!replaced) note = flasher_text::kCannotReplace + file.target();
        } else if (std::string partial = file.keepAsPartial(); !partial.empty()) {
            note = flasher_text::kPartialReadKept + partial;
        }
    }

    StagedFile file;
    std::string note;
    // Only a failed commit clears this. After a failed read it stays true, because runTransfer
    // already reports that failure from the status.
    bool replaced = true;
};

}  // namespace

TransferFlows::TransferFlows(FlasherView& view, JobRunner& jobs, TransferStatus& status, FlowHost& host)
    : view_(view),
      jobs_(jobs),
      status_(status),
      host_(host),
      hexFiles_([](const std::string& path) { return std::make_shared<const CheckedHexFile>(path); }) {}

// Flash in flasher mode; in keyboard mode the EEPROM the user picks.
std::optional<MemoryType> TransferFlows::askMemoryType(ModuleConnection& module) {
    // On Cancel the flow is already finished here, so a caller that gets nothing just returns and
    // must not call finish again.
    if (module.isFlasherMode()) return MemoryType::Flash;
    std::optional<MemoryType> type = view_.askEepromType();
    if (!type) host_.finish(FlowOutcome::Cancelled);
    return type;
}

void TransferFlows::writeHex(ModuleConnection& module) {
    MemoryType type = MemoryType::Flash;
    std::uint32_t limit = ModuleConnection::kNoLimit;
    if (module.isFlasherMode()) {
        // Answering no does not cancel the flow; it goes on with the lower limit.
        limit = view_.askWriteAboveLimit() ? ModuleConnection::kNoLimit : kFlashLimit;
    } else {
        std::optional<MemoryType> eeprom = askMemoryType(module);
        if (!eeprom) return;
        type = *eeprom;
    }
    std::optional<std::string> path = view_.askOpenFile();
    if (!path) return host_.finish(FlowOutcome::Cancelled);
    // The whole file is read and checked before anything is sent.
    runTransfer([&module, type, path = *path, limit, files = hexFiles_] {
        module.writeHexFile(0, type, *files(path), limit);
    });
}

void TransferFlows::eraseFlash(ModuleConnection& module) {
    if (!module.isFlasherMode()) {
        view_.showMessage(flasher_text::kKeyboardModeNoFlash);
        return host_.finish(FlowOutcome::Refused);
    }
    std::optional<AddressRangeText> range = view_.askRange({"x2000", "x8000"});
    if (!range) return host_.finish(FlowOutcome::Cancelled);
    std::uint32_t from = parseAddress(range->from);
    std::uint32_t to = parseAddress(range->to);
    runTransfer([&module, from, to] { module.eraseRange(0, from, to); });
}

void TransferFlows::read(ModuleConnection& module) {
    std::optional<MemoryType> type = askMemoryType(module);
    if (!type) return;
    std::optional<std::string> path = view_.askSaveFile(flasher_text::kDefaultReadFile);
    if (!path) return host_.finish(FlowOutcome::Cancelled);
    std::optional<AddressRangeText> range = view_.askRange(
        module.isFlasherMode() ? AddressRangeText{"x2000", "x8000"} : AddressRangeText{"x0000", "x2000"});
    if (!range) return host_.finish(FlowOutcome::Cancelled);
    std::uint32_t from = parseAddress(range->from);
    std::uint32_t to = parseAddress(range->to);
    if (refuseBadRange(from, to)) return;
    // Shared because both the job and its completion need it, and std::function demands copyable
    // captures, which StagedFile is not. A staged file that was neither committed nor kept is
    // removed when the last holder goes.
    auto staged = std::make_shared<StagedRead>(*path);
    runTransfer([&module, type = *type, staged, from, to] { staged->run(module, type, from, to); },
                [this, staged] {
                    if (!staged->note.empty()) view_.showMessage(staged->note);
                    // The transfer itself may have succeeded and been finished as such; without
                    // the rename the chosen file is still the old one, so the flow is finished
                    // again as failed.
                    if (!staged->replaced) host_.finish(FlowOutcome::Failed);
                });
}

// The path and range go to the module as given, without StagedRead or refuseBadRange.
void TransferFlows::readRange(ModuleConnection& module, MemoryType type, const std::string& path, std::uint32_t from,
                              std::uint32_t to) {
    runTransfer([&module, type, path, from, to] { module.readToHexFile(0, type, path, from, to); });
}

void TransferFlows::compare(ModuleConnection& module) {
    std::optional<MemoryType> type = askMemoryType(module);
    if (!type) return;
    CompareChoice initial =
        module.isFlasherMode() ? CompareChoice("x2000", "x8000") : CompareChoice("x0000", "x2000");
    std::optional<CompareChoice> choice = view_.askCompare(initial);
    if (!choice) return host_.finish(FlowOutcome::Cancelled);
    std::uint32_t start = parseAddress(choice->from);
    // Despite its name this is an end address, not a length: x2000 to x8000 gives 0x8000 here, not
    // 0x6000. It is the end of the read and the bound handed to the compare.
    std::uint32_t size = parseAddress(choice->to);
    if (refuseBadRange(start, size)) return;
    if (choice->fromController() && sameFile(choice->file1, choice->file2)) {
        // The read would replace file 2 and the compare would find it identical to itself.
        view_.showMessage(flasher_text::kFile2IsReadFile);
        return host_.finish(FlowOutcome::Refused);
    }
    // The job fills compareResult_ on its own thread and the completion reads it afterwards, so
    // lastCompare is settled only once the completion has run.
    auto work = [this, &module, type = *type, choice = *choice, start, size] {
        // The read reports its own outcome; the compare goes on either way.
        if (choice.fromController()) module.readToHexFile(0, type, choice.file1, start, size);
        compareResult_ = compareHexFiles({choice.file1, choice.file2, size, choice.dump});
    };
    // runTransfer finishes with the status of the read, which says nothing about the compare. This
    // second finish reports whether the compare could be made; files that differ still count as
    // success.
    runTransfer(work, [this] {
        if (compareResult_.kind != CompareResult::Kind::Compared) {
            view_.showMessage(compareResult_.text);
            return host_.finish(FlowOutcome::Failed);
        }
        view_.showResults(compareResult_.text);
        host_.finish(FlowOutcome::Succeeded);
    });
}

// Returns true when the flow has been ended here, so the caller must just return. Equal addresses
// are refused as an empty range; an end of exactly 0x1000000 passes, 0x1000001 does not.
bool TransferFlows::refuseBadRange(std::uint32_t start, std::uint32_t end) {
    if (start >= end) {
        view_.showMessage(flasher_text::kBadRange);
    } else if (end > kMaxRangeEnd) {
        view_.showMessage(flasher_text::kRangeTooLarge);
    } else {
        return false;
    }
    host_.finish(FlowOutcome::BadRange);
    return true;
}

// All preparation comes before jobs_.run, because an inline runner executes the job and the
// completion before run returns.
void TransferFlows::runTransfer(std::function<void()> work, std::function<void()> afterMessage) {
    host_.setBusy(true);
    status_.beginOwnTransfer();
    view_.setWaitCursor(true);
    view_.stateChanged();
    jobs_.run(std::move(work), [this, afterMessage = std::move(afterMessage)] {
        host_.setBusy(false);
        TransferStatus::Outcome outcome = status_.takeOutcome();
        view_.setWaitCursor(false);
        view_.stateChanged();
        // Finished before the message is shown, since showMessage is modal and would hold the
        // outcome back until the user closes it. afterMessage comes last so that it can add its
        // own message or replace the outcome.
        host_.finish(outcome.succeeded ? FlowOutcome::Succeeded : FlowOutcome::Failed);
        if (!outcome.message.empty()) view_.showMessage(outcome.message);
        if (afterMessage) afterMessage();
    });
}

}  // namespace zel
