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

// Text that travels in a line as it is, without escapes (the screen records of
// a get answer, copied from EEPROM bytes), would end the line at a CR, LF or
// zero byte, and what follows would read as a line of its own. Each such byte
// becomes this placeholder: one for one, so positional fields keep their place,
// and a character that is no protocol syntax and that the display shows as itself.
inline constexpr char kLineEndPlaceholder = '?';
std::string withLineEndsReplaced(std::string text);

}  // namespace zel
