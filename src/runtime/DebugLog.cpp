#include "runtime/DebugLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "runtime/Lock.h"

namespace zel {
namespace {

void writeToStandardOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

struct LogState {
    std::atomic<int> threshold{0};
    Lock lock;
    DebugLog::Channel channel = writeToStandardOutput;
};

LogState& state() {
    static LogState instance;
    return instance;
}

// Formats into a 1024-byte buffer, growing to the message's size when it is longer.
std::string format(const char* fmt, va_list args) {
    char small[1024];
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(small, sizeof small, fmt, args);
    std::string text;
    if (needed < 0) {
        text.clear();
    } else if (static_cast<size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<size_t>(needed));
    } else {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(again);
    return text;
}

}  // namespace

void DebugLog::print(int level, const char* fmt, ...) {
    LogState& log = state();
    if (level > log.threshold.load()) return;
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    LockHolder holder(log.lock);
    if (log.channel) log.channel(text);
}

void DebugLog::setLevel(int threshold) { state().threshold = threshold; }

int DebugLog::level() { return state().threshold.load(); }

void DebugLog::setChannel(Channel channel) {
    LogState& log = state();
    LockHolder holder(log.lock);
    log.channel = std::move(channel);
}

void DebugLog::resetChannel() { setChannel(writeToStandardOutput); }

}  // namespace zel
