/*
 * Turns the debug log into a string for the lifetime of one object, and lets a test count pieces
 * of it or wait for them.
 */
#include "support/LogCapture.h"

#include "runtime/DebugLog.h"
#include "support/Conditions.h"

namespace zel::test {

LogCapture::LogCapture(int threshold) : previousLevel_(DebugLog::level()) {
    DebugLog::setLevel(threshold);
    DebugLog::setChannel([this](std::string_view text) {
        std::lock_guard<std::mutex> hold(mutex_);
        text_ += text;
    });
}

LogCapture::~LogCapture() {
    // The channel's function holds this, so it must be replaced before the members go.
    DebugLog::resetChannel();
    DebugLog::setLevel(previousLevel_);
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    text_.clear();
}

int LogCapture::count(const std::string& piece) const {
    std::string all = text();
    int found = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". The piece must not be empty, or the
    // search would never move on.
    for (auto at = all.find(piece); at != std::string::npos; at = all.find(piece, at + piece.size())) ++found;
    return found;
}

bool LogCapture::waitFor(const std::string& piece, std::chrono::milliseconds limit) const {
    return waitUntil([&] { return count(piece) > 0; }, limit);
}

}  // namespace zel::test
