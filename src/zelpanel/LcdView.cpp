/*
 * Keeps one glyph per cell, row by row, together with the look of the whole panel, and paints both
 * dot by dot. New content replaces them and asks for a repaint; painting then reads them through
 * the same public methods that tests can call. The size hint and the dot positions share the same
 * measures, so they must change together.
 */
#include "zelpanel/LcdView.h"

#include <QPainter>
#include <cmath>

namespace zel {
namespace {

const QColor kBacklit(0xB6, 0xD7, 0x3A);  // green-yellow
const QColor kUnlit(0x4E, 0x57, 0x38);    // the same panel without its light
const QColor kDotInk(0x1B, 0x2A, 0x0E);
// Unlit dots still show faintly on a real panel.
constexpr double kGhostStrength = 0.08;

// Moves each channel by the given share of the way: red from 182 towards 27 at 0.08 gives 169.6,
// rounded to 170.
QColor blend(const QColor& from, const QColor& to, double share) {
    auto mix = [share](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

}  // namespace

LcdView::LcdView(int rows, int columns, int dotSize, QWidget* parent)
    : QWidget(parent),
      rows_(rows),
      columns_(columns),
      dotSize_(dotSize),
      dotGap_(dotSize / 3),
      cells_(static_cast<std::size_t>(rows * columns), glyphRows(' ', UserCharacters{})) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LcdView::showScreen(const LcdScreen& screen) {
    std::vector<GlyphRows> cells;
    // The cells follow the screen's own row length, so they land in place only in a view built
    // with as many columns.
    for (int row = 0; row < LcdScreen::kRows; ++row) {
        for (int column = 0; column < LcdScreen::kColumns; ++column) cells.push_back(screen.glyphAt(row, column));
    }
    showCells(cells, LcdLook::of(screen));
}

void LcdView::showCells(const std::vector<GlyphRows>& cells, const LcdLook& look) {
    // The number of cells stays as constructed, which dotShown relies on for its index; surplus
    // cells are ignored.
    for (std::size_t index = 0; index < cells_.size(); ++index)
        cells_[index] = index < cells.size() ? cells[index] : GlyphRows{};
    look_ = look;
    update();
}

bool LcdView::dotShown(int row, int column, int dotRow, int dotColumn) const {
    if (!look_.displayOn) return false;
    return dotLit(cells_.at(static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                            static_cast<std::size_t>(column)),
                  dotRow, dotColumn);
}

QColor LcdView::panelColour() const {
    return look_.backlight ? kBacklit : kUnlit;
}

QColor LcdView::dotColour(bool lit) const {
    if (!look_.displayOn) return panelColour();
    return blend(panelColour(), kDotInk, lit ? look_.dotStrength : kGhostStrength);
}

QRect LcdView::dotRect(int row, int column, int dotRow, int dotColumn) const {
    // Neighbouring cells lie one dot size apart. With dot size 3 the margin is 8 and a cell 19
    // wide, so column 1 starts at 8 + 22 = 30.
    int cellLeft = margin() + column * (cellWidth() + dotSize_);
    int cellTop = margin() + row * (cellHeight() + dotSize_);
    return QRect(cellLeft + dotColumn * dotPitch(), cellTop + dotRow * dotPitch(), dotSize_, dotSize_);
}

QSize LcdView::sizeHint() const {
    // One gap fewer than there are cells: 16 columns at dot size 3 need 16 + 304 + 45 = 365
    // pixels.
    return QSize(2 * margin() + columns_ * cellWidth() + (columns_ - 1) * dotSize_,
                 2 * margin() + rows_ * cellHeight() + (rows_ - 1) * dotSize_);
}

void LcdView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), panelColour());
    if (!look_.displayOn) return;
    const QColor lit = dotColour(true);
    const QColor dark = dotColour(false);
    for (int row = 0; row < rows_; ++row) {
        for (int column = 0; column < columns_; ++column) {
            for (int dotRow = 0; dotRow < kGlyphRows; ++dotRow) {
                for (int dotColumn = 0; dotColumn < kGlyphColumns; ++dotColumn) {
                    bool on = dotShown(row, column, dotRow, dotColumn);
                    painter.fillRect(dotRect(row, column, dotRow, dotColumn), on ? lit : dark);
                }
            }
        }
    }
}

}  // namespace zel
