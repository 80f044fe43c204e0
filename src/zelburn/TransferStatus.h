#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <string>

#include "transfer/ProgressListener.h"

namespace zel {

// What the flasher shows of the memory transfers: the status line and the
// progress bar while one runs, and how it ended, as a message for the
// window's own transfer (quiet 0) or a log line for a network client's
// (quiet 1). Fed on the transferring thread, read from any.
class TransferStatus {
public:
    struct Shown {
        std::string text;
        int maximum = 100;
        int value = 0;
    };
    struct Outcome {
        std::string message;  // empty when the transfer told no result
        bool succeeded = false;
    };

    explicit TransferStatus(std::string initialText) { shown_.text = std::move(initialText); }

    // A notification of a transfer (the codes of transfer_code). Returns the
    // line a quiet result adds to the log, if any.
    std::optional<std::string> notify(int quiet, int code, int a, int b);
    // Why the failure that comes next happened.
    void explainFailure(FailureCause cause, const std::string& detail);

    // The window's own transfer starts: its result is kept until it ends.
    void beginOwnTransfer();
    // The window's own transfer has ended: how.
    Outcome takeOutcome();
    // A text of the flasher's own (a mode switch), with the progress bar at 0.
    void show(std::string text);

    Shown shown() const;

private:
    std::string finalText(int code, int operation, int errorCode);

    mutable std::mutex mutex_;
    Shown shown_;
    Outcome outcome_;
    std::optional<std::pair<FailureCause, std::string>> explanation_;
};

}  // namespace zel
