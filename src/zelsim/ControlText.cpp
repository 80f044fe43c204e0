/*
 * Turns the words of control lines into numbers and bytes, and bytes back into printable text.
 * Malformed input yields an empty optional, not a partial result.
 */
#include "zelsim/ControlText.h"

#include <cstdio>
#include <sstream>

namespace zel::sim {
namespace {

// Sixteen digits are the most accepted: in hexadecimal they fill 64 bits exactly, and in decimal
// they stay below 10^16, so value cannot overflow. Leading zeros count towards the limit. In base
// 16, "3F" gives 3 * 16 + 15 = 63.
std::optional<std::uint64_t> parseDigits(const std::string& token, int base) {
    if (token.empty() || token.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token) {
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : -1;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    char hex[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A space, two digits and the terminating null fill the four bytes of hex.
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += hex;
    }
    return text;
}

std::string jsonByteString(std::span<const std::uint8_t> bytes) {
    std::string text = "\"";
    char escape[8];
    for (std::uint8_t byte : bytes) {
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            text += escape;
        }
    }
    text += '"';
    return text;
}

std::optional<std::uint64_t> parseHex(const std::string& token) {
    // A bare "0x" is not taken as a prefix and then fails on the x.
    bool prefixed = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
    return parseDigits(prefixed ? token.substr(2) : token, 16);
}

std::optional<std::uint64_t> parseDecimal(const std::string& token) { return parseDigits(token, 10); }

std::optional<std::vector<std::uint8_t>> parseHexBytes(std::span<const std::string> tokens) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& token : tokens) {
        if (token.size() > 2 && token.size() % 2 != 0) return std::nullopt;
        // A single digit is a byte of its own, so "5" gives 05. An empty token gives step 0, but
        // the loop below then does not run.
        std::size_t step = token.size() <= 2 ? token.size() : 2;
        for (std::size_t i = 0; i < token.size(); i += step) {
            auto value = parseDigits(token.substr(i, step), 16);
            if (!value) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(*value));
        }
    }
    return bytes;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

}  // namespace zel::sim
