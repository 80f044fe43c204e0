/*
 * Splits a command line into views and turns words into numbers. Each next() moves a shared
 * position past one word, and rest() reads from that position without moving it.
 */
#include "commands/CommandWords.h"

namespace zel {

std::optional<std::string_view> CommandWords::next() {
    while (position_ < line_.size() && isSeparator(line_[position_])) ++position_;
    if (position_ >= line_.size()) return std::nullopt;
    std::size_t start = position_;
    while (position_ < line_.size() && !isSeparator(line_[position_])) ++position_;
    return line_.substr(start, position_ - start);
}

// After next() on "say  hi" the position is 3, so the result is " hi": only one separator is
// dropped.
std::string_view CommandWords::rest() const {
    // position_ rests on the separator that ended the last word, or at the end.
    if (position_ + 1 >= line_.size()) return {};
    return line_.substr(position_ + 1);
}

namespace {

int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // A letter in base 10 gives 10 or more and so becomes -1, which ends the number.
    return value < base ? value : -1;
}

std::int64_t readSigned(std::string_view text, int base) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = digitValue(text[i], base);
        if (digit < 0) break;
        // Unsigned arithmetic wraps on overflow, where signed arithmetic would be undefined.
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    // For "-5" this gives 2^64 - 5, which the cast turns into -5.
    if (negative) value = 0 - value;
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t readCommandNumber(std::string_view word) {
    if (!word.empty() && word.front() == 'x') return readSigned(word.substr(1), 16);
    return readSigned(word, 10);
}

std::int64_t readDecimalNumber(std::string_view word) { return readSigned(word, 10); }

}  // namespace zel
