/*
 * Turns numeric codes and mode flags into the messages the flasher shows. Codes 1 to 3 name the
 * same operation everywhere: as the progress code in progressText and as the operation in
 * resultText and failureText. Unknown values get a fallback text, which is empty for progress.
 */
#include "zelburn/FlasherTexts.h"

#include "runtime/StringFormat.h"

namespace zel {
namespace {

constexpr int kDone = 0;
constexpr int kErasing = 1;
constexpr int kWriting = 2;
constexpr int kReading = 3;
// resultText treats every code but 0 as a failure; this one is what failureText passes.
constexpr int kFailed = 255;

}  // namespace

namespace flasher_text {

std::string reconnectingText(int attempt) { return formatString("Reconnecting %d ...", attempt); }

std::string switchingText(bool toFlasher) {
    return toFlasher ? "Switching to flasher mode ..." : "Switching to keyboard mode ...";
}

std::string switchedText(bool flasherMode) { return flasherMode ? "Now in flasher mode" : "Now in keyboard mode"; }

std::string serverListeningText(const std::string& address, int port) {
    return formatString("TCP server running on %s:%d", address.c_str(), port);
}

std::string serverFailedText(const std::string& address, int port) {
    return formatString("TCP server could not listen on %s:%d", address.c_str(), port);
}

}  // namespace flasher_text

// The total comes before the current step in the parameters but after it in the text: code 2,
// steps 10, step 3 gives "Writing 3 from 10".
std::string progressText(int code, int steps, int step) {
    switch (code) {
        case kErasing: return formatString("Erasing %d from %d", step, steps);
        case kWriting: return formatString("Writing %d from %d", step, steps);
        case kReading: return formatString("Reading %d from %d", step, steps);
        default: return {};
    }
}

// errorCode is used only on failure: code 255, operation 1, error 7 gives "ERROR: Erasing flash
// 7".
std::string resultText(int code, int operation, int errorCode) {
    if (code == kDone) {
        switch (operation) {
            case kErasing: return "Status: Erasing completed";
            case kWriting: return "Status: File write completed";
            case kReading: return "Status: Memory read completed";
            default: return "OK: UNKNOWN";
        }
    }
    switch (operation) {
        case kErasing: return formatString("ERROR: Erasing flash %d", errorCode);
        case kWriting: return formatString("ERROR: File write %d", errorCode);
        case kReading: return formatString("ERROR: Memory read %d", errorCode);
        default: return "ERROR: UNKNOWN";
    }
}

std::string failureText(int operation, int errorCode, FailureCause cause, const std::string& detail) {
    // A bad file gives the error line, the detail if there is one, and the note that nothing was
    // written. Other causes leave out errorCode and detail.
    if (cause == FailureCause::BadFile) {
        std::string text = resultText(kFailed, operation, errorCode);
        if (!detail.empty()) text += "\n" + detail;
        return text + "\n" + flasher_text::kNothingWritten;
    }
    switch (operation) {
        case kErasing: return "ERROR: Erasing flash: the module went away";
        case kWriting: return "ERROR: File write: the module went away";
        case kReading: return "ERROR: Memory read: the module went away";
        default: return "ERROR: the module went away";
    }
}

}  // namespace zel
