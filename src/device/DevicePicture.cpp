/*
 * Holds the display's state in memory and renders it as protocol text. The write methods change
 * only the stored arrays and map, and nothing here talks to a device. The line builders read that
 * state, except fontLine, which formats just what it is passed, and stateLines joins their output
 * into one block.
 */
#include "device/DevicePicture.h"

#include <cstdio>

#include "report/TextEscapes.h"

namespace zel {
namespace {

// The echo of each setting, in the order of DevicePicture::Setting.
constexpr const char* kSettingFormats[] = {"set led x%02x", "set lcd x%02x", "set blight %d", "set contrast %d"};

}  // namespace

DevicePicture::DevicePicture() {
    for (auto& row : rows_) row.fill(' ');
}

void DevicePicture::writeText(std::uint32_t column, std::uint32_t row, const std::uint8_t* text, std::size_t count) {
    Row& target = rows_[row != 0 ? 1 : 0];
    // Column 18 with 5 bytes stores the first two at 18 and 19 and drops the rest; a column of 20
    // or more stores nothing.
    for (std::size_t i = 0, position = column; i < count && position < kRowLength; ++i, ++position) {
        target[position] = text[i];
    }
}

void DevicePicture::clearRows() {
    for (auto& row : rows_) row.fill(' ');
}

void DevicePicture::defineCharacter(std::uint8_t number, const GlyphRows& rows) {
    // Numbers 1 and 9 share a place but are different map keys, so without this erase both would
    // stay and be sent.
    std::erase_if(characters_,
                  [&](const auto& kept) { return userCharacterIndex(kept.first) == userCharacterIndex(number); });
    characters_[number] = rows;
}

std::string DevicePicture::settingLine(Setting which) const {
    char line[32];
    std::snprintf(line, sizeof line, kSettingFormats[static_cast<std::size_t>(which)], setting(which));
    return line;
}

std::string DevicePicture::textLine(std::uint32_t row) const {
    return "set text 0 " + std::to_string(static_cast<int>(row)) + " " + escapeDisplayText(this->row(row));
}

std::string DevicePicture::fontLine(std::uint8_t number, const GlyphRows& rows) {
    char line[64];
    std::snprintf(line, sizeof line, "set font %d x%02x x%02x x%02x x%02x x%02x x%02x x%02x x%02x", number, rows[0],
                  rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7]);
    return line;
}

std::string DevicePicture::stateLines() const {
    std::string lines;
    for (Setting which : kSettings) lines += settingLine(which) + "\r\n";
    // From here the line end goes before each further line, so the result has none at its end even
    // without user characters.
    lines += textLine(0) + "\r\n" + textLine(1);
    for (const auto& [number, rows] : characters_) lines += "\r\n" + fontLine(number, rows);
    return lines;
}

}  // namespace zel
