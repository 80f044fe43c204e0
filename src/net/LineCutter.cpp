/*
 * Cuts lines out of input_ by moving start_ past them; the bytes stay in place until compact or
 * clear removes them.
 */
#include "net/LineCutter.h"

#include <algorithm>

namespace zel {
namespace {

constexpr std::size_t kKeptCapacity = 1024;

bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

std::optional<std::string> LineCutter::next() {
    constexpr std::size_t maxCharacters = kLineCapacity - 1;
    const char* begin = input_.data() + start_;
    const std::size_t limit = std::min(input_.size() - start_, maxCharacters);
    const char* end = std::find_if(begin, begin + limit, isLineEnd);
    if (end != begin + limit) {
        std::size_t length = static_cast<std::size_t>(end - begin);
        // For "ab\r\ncd", the calls give "ab" (start_ 3), an empty line (start_ 4), then nothing,
        // as "cd" has no end yet.
        start_ += length + 1;  // the line end is dropped
        return std::string(begin, length);
    }
    if (limit < maxCharacters) return std::nullopt;
    // No line end was found in 9999 characters, so none is skipped here.
    start_ += maxCharacters;
    return std::string(begin, maxCharacters);
}

void LineCutter::compact() {
    input_.erase(0, start_);
    start_ = 0;
    if (input_.empty() && input_.capacity() > kKeptCapacity) std::string().swap(input_);
}

void LineCutter::clear() {
    std::string().swap(input_);
    start_ = 0;
}

}  // namespace zel
