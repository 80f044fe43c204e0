#pragma once

#include <QColor>
#include <QWidget>
#include <vector>

#include "lcd/LcdScreen.h"

namespace zel {

// How the panel looks as a whole: lit or dim, switched on or blank, and how
// dark the lit dots are.
struct LcdLook {
    bool backlight = true;
    bool displayOn = true;
    double dotStrength = 1.0;

    static LcdLook of(const LcdScreen& screen) { return {screen.backlight, screen.displayOn, screen.dotStrength()}; }
};

// A character LCD drawn dot by dot: cells of 5 x 8 dots with the gaps of a
// real panel, dark dots on a green-yellow backlight, a dim panel when the
// backlight is off and nothing but the panel when the display is off.
class LcdView : public QWidget {
    Q_OBJECT
public:
    LcdView(int rows, int columns, int dotSize, QWidget* parent = nullptr);

    void showScreen(const LcdScreen& screen);
    // Cells row by row; missing ones stay blank.
    void showCells(const std::vector<GlyphRows>& cells, const LcdLook& look);

    // What is drawn, for the painting and for tests.
    bool dotShown(int row, int column, int dotRow, int dotColumn) const;
    QColor panelColour() const;
    QColor dotColour(bool lit) const;
    QRect dotRect(int row, int column, int dotRow, int dotColumn) const;
    const LcdLook& look() const { return look_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int dotPitch() const { return dotSize_ + dotGap_; }
    int cellWidth() const { return kGlyphColumns * dotPitch() - dotGap_; }
    int cellHeight() const { return kGlyphRows * dotPitch() - dotGap_; }
    int margin() const { return 2 * dotSize_ + 2; }

    int rows_;
    int columns_;
    int dotSize_;
    int dotGap_;
    std::vector<GlyphRows> cells_;
    LcdLook look_;
};

}  // namespace zel
