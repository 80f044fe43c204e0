/*
 * Turns a picture of the module into JSON text by plain string concatenation. Arrays of row bytes
 * go through one helper, so a user character looks the same in the state object as a glyph does in
 * the full table.
 */
#include "web/PictureSnapshot.h"

#include "web/JsonText.h"

namespace zel::web {
namespace {

std::string rowsJson(const GlyphRows& rows) {
    std::string json = "[";
    // Each byte is written as a decimal number: rows 0 and 31 give [0,31], and no rows give [].
    for (std::size_t i = 0; i < rows.size(); ++i) json += (i ? "," : "") + std::to_string(rows[i]);
    return json + "]";
}

const char* modeName(ModuleMode mode) {
    switch (mode) {
        case ModuleMode::Keyboard: return "keyboard";
        case ModuleMode::Flasher: return "flasher";
        case ModuleMode::None: break;
    }
    // Reached for None and for a value outside the enumeration.
    return "none";
}

}  // namespace

std::string pictureJson(const PictureSnapshot& picture) {
    std::string user = "[";
    for (std::size_t i = 0; i < picture.userCharacters.size(); ++i) {
        user += (i ? "," : "") + rowsJson(picture.userCharacters[i]);
    }
    user += "]";
    return "{\"rows\":[" + jsonString(picture.rows[0]) + "," + jsonString(picture.rows[1]) +
           "],\"leds\":" + std::to_string(picture.leds) + ",\"lcd\":" + std::to_string(picture.lcdControl) +
           ",\"backlight\":" + std::to_string(picture.backlight) +
           ",\"contrast\":" + std::to_string(picture.contrast) + ",\"userCharacters\":" + user +
           ",\"present\":" + (picture.present ? "true" : "false") + ",\"mode\":\"" + modeName(picture.mode) + "\"}";
}

std::string glyphTableJson(const UserCharacters& user) {
    std::string json = "{\"columns\":" + std::to_string(kGlyphColumns) + ",\"rows\":" + std::to_string(kGlyphRows) +
                       ",\"glyphs\":[";
    // An int, because an 8-bit counter would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        json += (code ? "," : "") + rowsJson(glyphRows(static_cast<std::uint8_t>(code), user));
    }
    return json + "]}";
}

}  // namespace zel::web
