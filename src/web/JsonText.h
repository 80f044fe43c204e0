#pragma once

#include <string>
#include <string_view>

namespace zel::web {

// `text` as a JSON string literal, quotes included. The module's text is 8-bit:
// each byte is taken as the character with that code (Latin-1).
std::string jsonString(std::string_view text);

// Latin-1 bytes to UTF-8 and back, for WebSocket text frames, which must be
// UTF-8. Characters beyond U+00FF become '?'.
std::string utf8FromLatin1(std::string_view bytes);
std::string latin1FromUtf8(std::string_view text);

}  // namespace zel::web
