#pragma once

#include <functional>
#include <string_view>

namespace zel {

// The process-wide leveled log. A message is written when its level is not
// above the threshold. Levels: 0 life cycle and failures, 1 input/output detail
// and byte traces, 2 protocol lines and report names, 3 raw key and IR events.
class DebugLog {
public:
    using Channel = std::function<void(std::string_view text)>;

    static void print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static void setLevel(int threshold);
    static int level();
    static bool traceEnabled() { return level() != 0; }
    static bool wouldPrint(int level) { return level <= DebugLog::level(); }

    // Where messages go. The default writes to standard output and flushes it.
    // An empty channel drops every message.
    static void setChannel(Channel channel);
    static void resetChannel();
};

}  // namespace zel
