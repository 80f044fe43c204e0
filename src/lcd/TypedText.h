#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zel {

// Text as a person types and reads it in a row box: UTF-8 for the characters
// the display shows, and the protocol's escapes kept as typed ("\3" is user
// character 3, a backslash at the very end the code 0), as the web page's row
// boxes read it too.

// Typed text as display text on the wire: every character as the display's
// codes, the code 0x5C (the ROM's yen sign) escaped as the protocol wants it,
// escapes as typed; no more than `cells` display cells.
std::string wireTextFromTyped(std::string_view typed, std::size_t cells);

// Display text from the wire as typed text: the codes as the characters the
// ROM shows, the escapes of the codes 0 to 9 as typed; a code that no
// character shows becomes U+FFFD.
std::string typedTextFromWire(std::string_view wire);

// Typed text as exactly `cells` display codes, cut or padded with blanks, for
// a splash screen's line, which is stored as raw codes: the escapes become
// their codes here ("\3" user character 3).
std::string displayCellsFromTyped(std::string_view typed, std::size_t cells);

// The reverse: display codes as typed text, the user characters 0 to 9 as
// their escapes and a code that no character shows as U+FFFD.
std::string typedTextFromCodes(std::string_view codes);

}  // namespace zel
