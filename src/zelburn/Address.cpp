/*
 * Turns typed text into numbers in two styles. The lenient parseAddress and parseVendorId go
 * through readNumber, which takes what it can from the front, and toUnsigned32, which folds sign
 * and overflow into 32 bits, so they have no way to report a failure. The strict functions go
 * through readWhole, which gives nothing unless the whole text is digits within a maximum. Both
 * styles share digitValue and keep no state between calls.
 */
#include "zelburn/Address.h"

#include <cctype>
#include <optional>

namespace zel {
namespace {

struct ParsedNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;  // saturates at 2^32
};

constexpr std::uint64_t kSaturation = std::uint64_t{1} << 32;

int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // A letter in a decimal text is worth 10 or more and fails this comparison; the -1 of a
    // foreign character passes through unchanged.
    return value < base ? value : -1;
}

// Consumes white space, a sign and digits of `base` from the front of `text`.
ParsedNumber readNumber(std::string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    ParsedNumber number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && digitValue(text[i + 2], 16) >= 0) {
        i += 2;
    }
    for (; i < text.size(); ++i) {
        int digit = digitValue(text[i], base);
        if (digit < 0) break;
        number.magnitude = number.magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Clamping after each digit keeps the next step within 64 bits (2^32 * 16 + 15 is far
        // below 2^64), so a long text cannot wrap round to a small number.
        if (number.magnitude > kSaturation) number.magnitude = kSaturation;
    }
    return number;
}

// All of `text` as digits of `base`, at most `maximum`; nothing for an empty
// text or any other character.
std::optional<std::uint32_t> readWhole(std::string_view text, int base, std::uint64_t maximum) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = digitValue(c, base);
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checked per digit, so the value cannot wrap on a long text and the final cast loses
        // nothing.
        if (value > maximum) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string_view withoutHexPrefix(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return text.substr(2);
    return text;
}

// Saturation comes before the sign: -1 gives 0xFFFFFFFF, but -5000000000 is first cut to
// 0xFFFFFFFF and then gives 1.
std::uint32_t toUnsigned32(const ParsedNumber& number) {
    std::uint32_t value = number.magnitude >= kSaturation ? 0xFFFFFFFFu : static_cast<std::uint32_t>(number.magnitude);
    return number.negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace

std::uint32_t parseAddress(std::string_view text) {
    if (text.empty()) return 0;
    if (text.front() == 'x') return toUnsigned32(readNumber(text.substr(1), 16));
    return toUnsigned32(readNumber(text, 10));
}

std::uint16_t parseVendorId(std::string_view text) {
    // The mask drops higher digits: "104d8" gives 0x04D8.
    return static_cast<std::uint16_t>(toUnsigned32(readNumber(text, 16)) & 0xFFFFu);
}

std::optional<std::uint32_t> parseStrictAddress(std::string_view text) {
    constexpr std::uint64_t kMax = 0xFFFFFFFFu;
    if (!text.empty() && text.front() == 'x') return readWhole(text.substr(1), 16, kMax);
    std::string_view hex = withoutHexPrefix(text);
    // A changed length shows that a prefix was removed. A bare "0x" keeps its length, is read as
    // decimal and fails at the "x".
    if (hex.size() != text.size()) return readWhole(hex, 16, kMax);
    return readWhole(text, 10, kMax);
}

std::optional<std::uint32_t> parseStrictDecimal(std::string_view text, std::uint32_t low, std::uint32_t high) {
    std::optional<std::uint32_t> value = readWhole(text, 10, high);
    if (!value || *value < low) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parseStrictVendorId(std::string_view text) {
    std::optional<std::uint32_t> value = readWhole(withoutHexPrefix(text), 16, 0xFFFF);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace zel
