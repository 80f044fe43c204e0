/*
 * Keeps one mutex-guarded picture of a transfer. Progress notifications overwrite the shown text
 * and bar; a closing one clears them and either hands its text back to the caller or stores it for
 * takeOutcome. An explanation has to be given before the failure it explains, because the closing
 * notification uses it up.
 */
#include "zelburn/TransferStatus.h"

#include <utility>

#include "zelburn/FlasherTexts.h"
#include "zelburn/ModuleConnection.h"

namespace zel {

std::optional<std::string> TransferStatus::notify(int quiet, int code, int a, int b) {
    std::lock_guard lock(mutex_);
    switch (code) {
        case transfer_code::kErasing:
        case transfer_code::kWriting:
        case transfer_code::kReading:
            shown_.text = progressText(code, a, b);
            shown_.maximum = a;
            shown_.value = b;
            return std::nullopt;
        case transfer_code::kDone:
        case transfer_code::kFailed: {
            // finalText relies on the lock already held here and must not take mutex_ itself. It
            // runs for a success too, which drops a leftover explanation.
            std::string text = finalText(code, a, b);
            shown_.text.clear();
            shown_.value = 0;
            if (quiet != 0) return text + "\n";
            outcome_ = Outcome{std::move(text), code == transfer_code::kDone};
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// The explanation belongs to the failure right after it, and to nothing later.
std::string TransferStatus::finalText(int code, int operation, int errorCode) {
    auto explanation = std::move(explanation_);
    explanation_.reset();
    if (code != transfer_code::kFailed || !explanation) return resultText(code, operation, errorCode);
    return failureText(operation, errorCode, explanation->first, explanation->second);
}

void TransferStatus::explainFailure(FailureCause cause, const std::string& detail) {
    std::lock_guard lock(mutex_);
    explanation_.emplace(cause, detail);
}

void TransferStatus::beginOwnTransfer() {
    std::lock_guard lock(mutex_);
    outcome_ = Outcome{};
}

TransferStatus::Outcome TransferStatus::takeOutcome() {
    std::lock_guard lock(mutex_);
    // Leaves an empty outcome behind, so a second call gets no message and succeeded false.
    return std::exchange(outcome_, Outcome{});
}

void TransferStatus::show(std::string text) {
    std::lock_guard lock(mutex_);
    shown_ = Shown{std::move(text), 100, 0};
}

TransferStatus::Shown TransferStatus::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace zel
