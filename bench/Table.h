/*
 * Provides the steady clock, the order statistics and the row printing that the figures share.
 * Samples are differences in microseconds, which are reduced to a median and a 99th percentile and
 * then printed as text.
 */
#pragma once

// The table the benchmark drivers print, one markdown row per figure, and the
// small statistics their rows share.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zel::bench {

using Clock = std::chrono::steady_clock;

inline double microsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

struct Percentiles {
    double median = 0;
    double p99 = 0;
    std::size_t count = 0;
};

// Sorts its own copy, so the caller's samples keep their order. No values give zeros.
inline Percentiles percentiles(std::vector<double> values) {
    Percentiles result;
    result.count = values.size();
    if (values.empty()) return result;
    std::sort(values.begin(), values.end());
    result.median = values[values.size() / 2];
    // For 200 values this is index 198; for 100 it is 99, the largest.
    result.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    return result;
}

inline void row(const std::string& figure, const std::string& value) {
    std::printf("| %s | %s |\n", figure.c_str(), value.c_str());
    std::fflush(stdout);
}

template <typename... Values>
std::string format(const char* fmt, Values... values) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

}  // namespace zel::bench
