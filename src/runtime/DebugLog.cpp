/*
 * Formats messages and passes them to one process-wide channel, standard output unless replaced.
 * The threshold is read without the lock; the channel is used and changed only under it.
 */
#include "runtime/DebugLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "runtime/Lock.h"
#include "runtime/StringFormat.h"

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
    // Built on first use, so logging also works from constructors of other static objects.
    static LogState instance;
    return instance;
}

}  // namespace

void DebugLog::print(int level, const char* fmt, ...) {
    LogState& log = state();
    // Rejected before any formatting: at the initial threshold 0, level 1 messages cost only this
    // test.
    if (level > log.threshold.load()) return;
    va_list args;
    va_start(args, fmt);
    std::string text = formatStringV(fmt, args);
    va_end(args);
    LockHolder holder(log.lock);
    // Called under the lock, so messages from several threads do not overlap; an empty channel
    // drops the text.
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
