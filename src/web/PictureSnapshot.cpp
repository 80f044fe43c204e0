#include "web/PictureSnapshot.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "web/JsonText.h"

namespace zel::web {
namespace {

// A number word of the protocol: "x1f" is hexadecimal, anything else decimal.
std::uint8_t numberWord(const std::string& word) {
    if (!word.empty() && word[0] == 'x') return static_cast<std::uint8_t>(std::strtol(word.c_str() + 1, nullptr, 16));
    return static_cast<std::uint8_t>(std::strtol(word.c_str(), nullptr, 10));
}

std::vector<std::string> words(std::string_view line, std::size_t count) {
    std::vector<std::string> found;
    std::istringstream in{std::string(line)};
    std::string word;
    while (found.size() < count && in >> word) found.push_back(word);
    return found;
}

void applyStateLine(std::string_view line, PictureSnapshot& picture) {
    static constexpr std::string_view kTextHead = "set text 0 ";
    if (line.starts_with(kTextHead) && line.size() > kTextHead.size() + 2) {
        // "set text 0 R " and then the row, spaces included.
        int row = line[kTextHead.size()] == '1' ? 1 : 0;
        picture.rows[static_cast<std::size_t>(row)] = std::string(line.substr(kTextHead.size() + 2));
        return;
    }
    std::vector<std::string> w = words(line, 11);
    if (w.size() < 3 || w[0] != "set") return;
    if (w[1] == "led") picture.leds = numberWord(w[2]);
    if (w[1] == "lcd") picture.lcdControl = numberWord(w[2]);
    if (w[1] == "blight") picture.backlight = numberWord(w[2]);
    if (w[1] == "contrast") picture.contrast = numberWord(w[2]);
    if (w[1] == "font" && w.size() >= 11) {
        GlyphRows& glyph = picture.userCharacters[static_cast<std::size_t>(userCharacterIndex(numberWord(w[2])))];
        for (std::size_t row = 0; row < glyph.size(); ++row) glyph[row] = numberWord(w[3 + row]);
    }
}

std::string rowsJson(const GlyphRows& rows) {
    std::string json = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) json += (i ? "," : "") + std::to_string(rows[i]);
    return json + "]";
}

const char* modeName(ModuleMode mode) {
    switch (mode) {
        case ModuleMode::Keyboard: return "keyboard";
        case ModuleMode::Flasher: return "flasher";
        case ModuleMode::None: break;
    }
    return "none";
}

}  // namespace

void applyStateLines(std::string_view lines, PictureSnapshot& picture) {
    while (!lines.empty()) {
        std::size_t end = lines.find_first_of("\r\n");
        applyStateLine(lines.substr(0, end), picture);
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
}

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
    for (int code = 0; code < 256; ++code) {
        json += (code ? "," : "") + rowsJson(glyphRows(static_cast<std::uint8_t>(code), user));
    }
    return json + "]}";
}

}  // namespace zel::web
