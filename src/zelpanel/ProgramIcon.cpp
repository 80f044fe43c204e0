/*
 * Paints the icon in code at three pixel sizes, scaling one drawing laid out on a 16 by 16 grid.
 */
#include "zelpanel/ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

namespace zel {

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined contents, so the area around the rounded body must be cleared
        // first.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        double unit = size / 16.0;
        painter.setBrush(QColor(40, 40, 48));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 2 * unit, size, 12 * unit), 2 * unit, 2 * unit);
        painter.setBrush(QColor(120, 200, 90));
        painter.drawRect(QRectF(2 * unit, 4 * unit, 12 * unit, 8 * unit));
        painter.setBrush(QColor(30, 70, 30));
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 5; ++column) {
                // The last column ends at 2.5 + 9.2 + 1.8 = 13.5, inside the screen's edge at 14.
                painter.drawRect(QRectF((2.5 + 2.3 * column) * unit, (5 + 3.5 * row) * unit, 1.8 * unit, 2.5 * unit));
            }
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace zel
