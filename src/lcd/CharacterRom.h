#pragma once

#include <cstdint>
#include <optional>

#include "lcd/CharacterGenerator.h"

namespace zel {

// The dots of the display's built-in character ROM (the common Japanese
// table of HD44780-compatible controllers) for `code`; nothing for the codes
// the ROM leaves undefined (0x10 to 0x1F, 0x80 to 0x9F) and for 0 to 15, which
// show the user characters.
std::optional<GlyphRows> romGlyph(std::uint8_t code);

}  // namespace zel
