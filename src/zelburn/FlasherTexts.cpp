#include "zelburn/FlasherTexts.h"

#include <cstdio>

namespace zel {
namespace {

constexpr int kDone = 0;
constexpr int kErasing = 1;
constexpr int kWriting = 2;
constexpr int kReading = 3;

std::string format(const char* pattern, int first, int second = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, first, second);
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
