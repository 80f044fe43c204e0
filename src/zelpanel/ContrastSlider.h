#pragma once

#include <QSlider>

namespace zel {

// The contrast slider: it tells when the mouse lets it go, at the end of a
// drag or of a click anywhere on it; keyboard moves alone send nothing.
class ContrastSlider : public QSlider {
    Q_OBJECT
public:
    using QSlider::QSlider;

signals:
    void mouseReleased();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QSlider::mouseReleaseEvent(event);
        emit mouseReleased();
    }
};

}  // namespace zel
