#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zel {

// Display text on the wire: bytes 0 to 9 travel as a backslash and the digit,
// a backslash as two backslashes; every other byte as it is.
std::string escapeDisplayText(std::span<const unsigned char> bytes);

// The reverse: a backslash and a digit give that byte, a backslash and any
// other character give that character, and a backslash at the very end gives
// the byte 0.
std::string unescapeDisplayText(std::string_view text);

}  // namespace zel
