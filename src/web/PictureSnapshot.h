#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lcd/CharacterGenerator.h"

namespace zel::web {

enum class ModuleMode { None, Keyboard, Flasher };

// The module's picture as the web page shows it.
struct PictureSnapshot {
    std::array<std::string, 2> rows;  // display text with the protocol's escapes
    std::uint8_t leds = 0;
    std::uint8_t lcdControl = 0;
    std::uint8_t backlight = 0;
    std::uint8_t contrast = 0;
    UserCharacters userCharacters{};
    bool present = false;  // a module is open (false while it is away)
    ModuleMode mode = ModuleMode::None;
};

// The picture as the JSON object of GET /api/state.
std::string pictureJson(const PictureSnapshot& picture);
// The character generator table for these user characters as the JSON object
// of GET /api/glyphs: the dots of all 256 codes, each eight row bytes.
std::string glyphTableJson(const UserCharacters& user);

}  // namespace zel::web
