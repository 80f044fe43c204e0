#include "mqtt/RowText.h"

#include "lcd/CharacterMap.h"
#include "lcd/Utf8.h"

namespace zel::mqtt {

// Control characters have no code of their own in the map, so a row never
// carries a line feed or carriage return into the protocol line.
std::optional<std::string> displayRowFromUtf8(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    std::string row = displayCodesFromUtf8(text).codes;
    row.resize(kRowLength, ' ');
    return row;
}

// User characters (0 to 15) and the codes the display leaves undefined read as '?'.
std::string utf8FromDisplayRow(std::string_view row) {
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    return utf8FromDisplayCodes(row, "?");
}

}  // namespace zel::mqtt
