#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zel::sim {

// "81 3F 00": bytes in hexadecimal, separated by spaces.
std::string hexBytes(std::span<const std::uint8_t> bytes);
// A JSON string with one character per byte, the byte's value as code point.
std::string jsonByteString(std::span<const std::uint8_t> bytes);

// Bytes written as tokens of hexadecimal digits: a token of one or two digits is
// one byte, a longer token of an even count of digits is several ("0102" is 01 02).
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::span<const std::string> tokens);
std::optional<std::uint64_t> parseHex(const std::string& token);
std::optional<std::uint64_t> parseDecimal(const std::string& token);

std::vector<std::string> splitWords(const std::string& line);

}  // namespace zel::sim
