#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zel {

// Splits a command line into words at spaces, carriage returns and line feeds
// (a tab is not a separator; runs of separators count as one).
class CommandWords {
public:
    explicit CommandWords(std::string_view line) : line_(line) {}

    // The next word, or nothing at the end of the line.
    std::optional<std::string_view> next();
    // Everything after the one separator that ended the last word (empty when
    // the line ended with it).
    std::string_view rest() const;

    static bool isSeparator(char c) { return c == ' ' || c == '\r' || c == '\n'; }

private:
    std::string_view line_;
    std::size_t position_ = 0;
};

// A number argument: hexadecimal after a lowercase "x", else decimal; a sign
// may start a decimal number or follow the x. Reading stops at the first
// character that does not belong to the number; a word without digits reads
// as 0. The value wraps like the low bits of a wider integer.
std::int64_t readCommandNumber(std::string_view word);
// The same, decimal only (the relay time): "x10" reads as 0.
std::int64_t readDecimalNumber(std::string_view word);

}  // namespace zel
