#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lcd/CharacterGenerator.h"

namespace zel {

// What the 2 x 20 display shows: the bytes of both rows, the user characters
// they may use, and the switches that change its look.
struct LcdScreen {
    static constexpr int kRows = 2;
    static constexpr int kColumns = 20;
    // The module's contrast runs against its voltage: 0 is the darkest. Up to
    // kFullContrast the dots are fully dark; above it they fade, faintest from
    // kFaintestContrast (the panels' slider at its left end) on.
    static constexpr int kFullContrast = 24;
    static constexpr int kFaintestContrast = 64;

    std::array<std::array<std::uint8_t, kColumns>, kRows> cells = blankCells();
    UserCharacters userCharacters{};
    bool backlight = false;
    bool displayOn = true;
    int contrast = 0;  // as the module gets it: 0 .. 255, 0 darkest

    // A row as display text on the wire: the backslash escapes are undone,
    // the bytes cut to the row or padded with blanks.
    void setRowFromWire(int row, std::string_view escaped);
    // A row as raw bytes (a splash screen's line), cut or padded the same way.
    void setRowBytes(int row, std::string_view bytes);
    void clear();

    GlyphRows glyphAt(int row, int column) const;
    // How dark a lit dot is, 0 (invisible) to 1, from the contrast.
    double dotStrength() const;

private:
    static std::array<std::array<std::uint8_t, kColumns>, kRows> blankCells();
};

// Undoes the escapes of display text: a backslash and a digit give that byte,
// a backslash and any other character that character, and a backslash at the
// very end the byte 0.
std::string displayBytesFromWire(std::string_view escaped);

}  // namespace zel
