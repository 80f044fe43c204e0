#pragma once

#include <cstdint>
#include <string_view>

namespace zel {

// Reads an address field of the flasher's dialogs: empty text is 0, text that
// begins with "x" is hexadecimal ("x2000" is 8192), anything else decimal.
// Leading white space and a sign are accepted; reading stops at the first
// character that does not belong to the number, and a text without digits is
// 0 ("0x2000" is 0: the decimal reading stops at the "x"). A value too large
// for 32 bits becomes 0xFFFFFFFF; a negative value wraps as unsigned.
std::uint32_t parseAddress(std::string_view text);

// Reads a number the way the command line takes "-port" and "-tout": optional
// white space and sign, then decimal digits up to the first other character;
// no digits give 0. Out-of-range values are clamped to the int range.
int parseDecimal(std::string_view text);

// Reads the "Vendor:" field: hexadecimal digits, optionally after "0x";
// stops at the first other character; no digits give 0. Only the low
// 16 bits count, as in the module's vendor id.
std::uint16_t parseVendorId(std::string_view text);

}  // namespace zel
