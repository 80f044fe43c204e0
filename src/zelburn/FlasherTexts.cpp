#include "zelburn/FlasherTexts.h"

#include <cstdarg>
#include <cstdio>

namespace zel {
namespace {

constexpr int kDone = 0;
constexpr int kErasing = 1;
constexpr int kWriting = 2;
constexpr int kReading = 3;

// Every text here is a short printf pattern; the compiler checks each call.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    char text[64];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

namespace flasher_text {

std::string reconnectingText(int attempt) { return format("Reconnecting %d ...", attempt); }

}  // namespace flasher_text

std::string progressText(int code, int steps, int step) {
    switch (code) {
        case kErasing: return format("Erasing %d from %d", step, steps);
        case kWriting: return format("Writing %d from %d", step, steps);
        case kReading: return format("Reading %d from %d", step, steps);
        default: return {};
    }
}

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
        case kErasing: return format("ERROR: Erasing flash %d", errorCode);
        case kWriting: return format("ERROR: File write %d", errorCode);
        case kReading: return format("ERROR: Memory read %d", errorCode);
        default: return "ERROR: UNKNOWN";
    }
}

}  // namespace zel
