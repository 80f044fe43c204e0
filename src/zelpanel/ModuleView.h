#pragma once

#include <QColor>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "zelpanel/PanelState.h"

namespace zel {

class LcdView;

// A row of named indicator lamps drawn as coloured dots; an unlit lamp is grey.
class LampRow : public QWidget {
    Q_OBJECT
public:
    struct Lamp {
        QString name;
        QColor colour;
    };

    LampRow(std::vector<Lamp> lamps, int diameter, QWidget* parent = nullptr);

    void setLit(int index, bool lit);
    bool isLit(int index) const { return lit_.at(static_cast<std::size_t>(index)); }
    // The colour a lamp is drawn in now.
    QColor shownColour(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int slotWidth() const;

    std::vector<Lamp> lamps_;
    std::vector<bool> lit_;
    int diameter_;
};

// The module as a picture: its display, the six LEDs under it and, on the
// panel, the relay's lamp.
class ModuleView : public QWidget {
    Q_OBJECT
public:
    enum class Relay { Shown, Hidden };

    ModuleView(int dotSize, Relay relay, QWidget* parent = nullptr);

    void showPicture(const ModulePicture& picture);

    LcdView* display() const { return display_; }
    // F1 to F5, then Nav.
    LampRow* leds() const { return leds_; }
    LampRow* relay() const { return relay_; }  // null when hidden
    // The LED bit of each lamp of leds(), in their order.
    static int ledBit(int lamp);

private:
    LcdView* display_;
    LampRow* leds_;
    LampRow* relay_ = nullptr;
};

// A label that shows the newest event and lights up briefly when it arrives.
class FlashLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int kFlashMs = 700;

    explicit FlashLabel(QWidget* parent = nullptr);
    void flash(const QString& text);
    bool isLit() const { return timer_.isActive(); }

private:
    void showLit(bool lit);

    QTimer timer_;
};

}  // namespace zel
