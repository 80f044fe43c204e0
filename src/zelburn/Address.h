#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zel {

// Reads an address field of the flasher's dialogs: empty text is 0, text that
// begins with "x" is hexadecimal ("x2000" is 8192), anything else decimal.
// Leading white space and a sign are accepted; reading stops at the first
// character that does not belong to the number, and a text without digits is
// 0 ("0x2000" is 0: the decimal reading stops at the "x"). A value too large
// for 32 bits becomes 0xFFFFFFFF; a negative value wraps as unsigned.
std::uint32_t parseAddress(std::string_view text);

// Reads the "Vendor:" field: hexadecimal digits, optionally after "0x";
// stops at the first other character; no digits give 0. Only the low
// 16 bits count, as in the module's vendor id.
std::uint16_t parseVendorId(std::string_view text);

// The command line's strict readers: the whole text must be the number, or
// there is none. An address is decimal ("8192"), or hexadecimal after "x" or
// "0x" ("x2000", "0x2000"), and fits 32 bits.
std::optional<std::uint32_t> parseStrictAddress(std::string_view text);
// Decimal digits only, from `low` to `high`.
std::optional<std::uint32_t> parseStrictDecimal(std::string_view text, std::uint32_t low, std::uint32_t high);
// Hexadecimal digits, optionally after "0x", of at most 16 bits ("4d8", "0x04D8").
std::optional<std::uint16_t> parseStrictVendorId(std::string_view text);

}  // namespace zel
