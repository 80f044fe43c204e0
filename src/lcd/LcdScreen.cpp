/*
 * Holds the bytes of the display's rows and turns them into dot patterns and a dot darkness. Wire
 * text is unescaped first and then takes the same path as raw bytes. Glyphs are looked up at each
 * read, so a changed user character needs no rewrite of the cells.
 */
#include "lcd/LcdScreen.h"

#include <algorithm>

namespace zel {

std::array<std::array<std::uint8_t, LcdScreen::kColumns>, LcdScreen::kRows> LcdScreen::blankCells() {
    std::array<std::array<std::uint8_t, kColumns>, kRows> blank{};
    for (auto& row : blank) row.fill(' ');
    return blank;
}

void LcdScreen::setRowFromWire(int row, std::string_view escaped) { setRowBytes(row, displayBytesFromWire(escaped)); }

// A row outside the display is ignored here, whereas glyphAt throws std::out_of_range for a bad
// position, negative ones included.
void LcdScreen::setRowBytes(int row, std::string_view bytes) {
    if (row < 0 || row >= kRows) return;
    auto& cellsOfRow = cells[static_cast<std::size_t>(row)];
    cellsOfRow.fill(' ');
    std::size_t count = std::min(bytes.size(), cellsOfRow.size());
    for (std::size_t column = 0; column < count; ++column) cellsOfRow[column] = static_cast<std::uint8_t>(bytes[column]);
}

void LcdScreen::clear() { cells = blankCells(); }

GlyphRows LcdScreen::glyphAt(int row, int column) const {
    return glyphRows(cells.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)), userCharacters);
}

double LcdScreen::dotStrength() const {
    // Even the lowest setting leaves a trace of the characters, as a real panel does.
    constexpr double kFaintest = 0.15;
    constexpr int kFadingRange = kFaintestContrast - kFullContrast;
    // The clamp keeps the share within 0 to 1: contrast 44 gives 20 / 40 = 0.5 and so a strength
    // of 0.575.
    double share = std::clamp(kFaintestContrast - contrast, 0, kFadingRange) / static_cast<double>(kFadingRange);
    return kFaintest + (1.0 - kFaintest) * share;
}

std::string displayBytesFromWire(std::string_view escaped) {
    std::string bytes;
    bytes.reserve(escaped.size());
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        if (escaped[at] != '\\') {
            bytes += escaped[at];
            continue;
        }
        // Stepping onto the escaped character consumes it, so the second of two backslashes starts
        // no new escape.
        if (++at == escaped.size()) {
            bytes += '\0';
            break;
        }
        char next = escaped[at];
        bytes += (next >= '0' && next <= '9') ? static_cast<char>(next - '0') : next;
    }
    return bytes;
}

}  // namespace zel
