#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "lcd/CharacterGenerator.h"

namespace zel {

// What the host holds the module to show: the four settings, the two rows as
// they were last written and the user characters it was given. A newcomer is
// greeted with it, a module that comes back is written it, and the page and
// the bridges show it; nothing of it is read back from the module. A plain
// value: the controller keeps one under its lock and hands out copies.
class DevicePicture {
public:
    static constexpr std::size_t kRowLength = 20;
    using Row = std::array<std::uint8_t, kRowLength>;

    enum class Setting { LedMask, LcdControl, Backlight, Contrast };
    static constexpr Setting kSettings[] = {Setting::LedMask, Setting::LcdControl, Setting::Backlight,
                                            Setting::Contrast};

    // Settings 0, rows of spaces, no user characters.
    DevicePicture();

    std::uint8_t setting(Setting which) const { return settings_[static_cast<std::size_t>(which)]; }
    std::uint8_t ledMask() const { return setting(Setting::LedMask); }
    std::uint8_t lcdControl() const { return setting(Setting::LcdControl); }
    std::uint8_t backlight() const { return setting(Setting::Backlight); }
    std::uint8_t contrast() const { return setting(Setting::Contrast); }
    // Row 1 for any `row` but 0, as the module takes it.
    const Row& row(std::uint32_t row) const { return rows_[row != 0 ? 1 : 0]; }
    // By the number each was set with; at most one per place of the module's character RAM.
    const std::map<std::uint8_t, GlyphRows>& userCharacters() const { return characters_; }

    void set(Setting which, std::uint8_t value) { settings_[static_cast<std::size_t>(which)] = value; }
    // Stores `count` bytes from `column` on; the module also gets those beyond
    // column 19, the picture has no room for them.
    void writeText(std::uint32_t column, std::uint32_t row, const std::uint8_t* text, std::size_t count);
    void clearRows();
    // A number beyond 7 lands on the same place of the character RAM as its
    // number modulo 8 and replaces what was there, so the character that shared
    // the place is dropped: the greeting and a restore in number order then end
    // with what the module shows.
    void defineCharacter(std::uint8_t number, const GlyphRows& rows);

    // The protocol's lines for the picture.
    std::string settingLine(Setting which) const;
    // "set text 0 ROW TEXT" with the whole row, escaped; ROW as given.
    std::string textLine(std::uint32_t row) const;
    static std::string fontLine(std::uint8_t number, const GlyphRows& rows);
    // The greeting: the four settings, both rows and one line per user
    // character, "\r\n" between them and none at the end.
    std::string stateLines() const;

    bool operator==(const DevicePicture&) const = default;

private:
    std::array<std::uint8_t, 4> settings_{};
    std::array<Row, 2> rows_;
    std::map<std::uint8_t, GlyphRows> characters_;
};

}  // namespace zel
