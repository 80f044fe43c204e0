/*
 * Cuts protocol lines into words and turns words into numbers; text without digits reads as 0 and
 * no error is reported. The public readers differ only in base and in how they treat the start of
 * the text, while one shared digit loop handles sign, stopping and saturation. Words are views
 * into the caller's line, so that line must outlive them.
 */
#include "zelpanel/LineWords.h"

#include <cctype>
#include <climits>

namespace zel {
namespace {

int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    // Letters get 10 to 15 in any base, so this comparison rejects them for decimal: 'a' is 10,
    // not below 10, hence -1.
    return value < base ? value : -1;
}

// Optional sign, then digits of `base` until the first one that does not fit.
long readSignedDigits(std::string_view text, int base) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Accumulate as a negative number so that LONG_MIN fits as well.
    long value = 0;
    bool saturated = false;
    for (; at < text.size(); ++at) {
        int digit = digitValue(text[at], base);
        if (digit < 0) break;
        if (saturated) continue;
        // Tested before multiplying, because signed overflow is undefined. With a 32-bit long and
        // value at -214748364, digit 8 still lands exactly on LONG_MIN, while digit 9 gives the
        // bound -214748363 and saturates.
        if (value < (LONG_MIN + digit) / base) {
            saturated = true;
            continue;
        }
        value = value * base - digit;
    }
    if (saturated) return negative ? LONG_MIN : LONG_MAX;
    if (negative) return value;
    return value == LONG_MIN ? LONG_MAX : -value;
}

std::string_view skipBlanks(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(at);
}

}  // namespace

bool isWordSeparator(char c) { return c == ' ' || c == '\r' || c == '\n'; }

std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isWordSeparator(line[at])) ++at;
        std::size_t start = at;
        while (at < line.size() && !isWordSeparator(line[at])) ++at;
        // Trailing separators leave start at the line's end, and no empty word is added.
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

long readProtocolNumber(std::string_view word) {
    if (!word.empty() && word.front() == 'x') return readSignedDigits(word.substr(1), 16);
    return readSignedDigits(word, 10);
}

long readDecimal(std::string_view text) { return readSignedDigits(skipBlanks(text), 10); }

long readHexadecimal(std::string_view text) { return readSignedDigits(skipBlanks(text), 16); }

}  // namespace zel
