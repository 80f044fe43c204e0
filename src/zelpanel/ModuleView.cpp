/*
 * Draws the module's state with widgets: a display, a row of named lamps and, if asked for, a
 * relay lamp. ModuleView::showPicture takes new state, hands the screen to the LcdView and passes
 * each lamp's bit to LampRow::setLit. The child widgets belong to their Qt parent, so the raw
 * pointers are not deleted here. FlashLabel stands apart: its single-shot timer both ends the
 * highlight and answers isLit.
 */
#include "zelpanel/ModuleView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "zelpanel/LcdView.h"

namespace zel {
namespace {

const QColor kLampOff(0x55, 0x55, 0x55);
const QColor kKeyLed(0x2E, 0xCC, 0x40);   // F1 to F5
const QColor kNavLed(0xFF, 0xA5, 0x00);
const QColor kRelayLamp(0xE5, 0x39, 0x35);
constexpr int kLamps = 6;
// F1 to F5 sit at bits 1 to 5 of the LED mask, Nav at bit 0.
constexpr int kLedBits[kLamps] = {1, 2, 3, 4, 5, 0};

}  // namespace

// lit_ takes its size from lamps_, not from the moved-from parameter, which relies on lamps_ being
// declared first.
LampRow::LampRow(std::vector<Lamp> lamps, int diameter, QWidget* parent)
    : QWidget(parent), lamps_(std::move(lamps)), lit_(lamps_.size(), false), diameter_(diameter) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LampRow::setLit(int index, bool lit) {
    // An unchanged lamp causes no repaint. at() throws for an index outside the row, so the
    // unchecked access below sees only valid ones.
    if (lit_.at(static_cast<std::size_t>(index)) == lit) return;
    lit_[static_cast<std::size_t>(index)] = lit;
    update();
}

QColor LampRow::shownColour(int index) const {
    return isLit(index) ? lamps_.at(static_cast<std::size_t>(index)).colour : kLampOff;
}

// All slots share one width: the wider of the longest name and the dot, plus one diameter as a
// gap. With a 20 pixel name and a 12 pixel dot a slot is 32 wide and the dot starts 10 in.
int LampRow::slotWidth() const {
    int widest = 0;
    for (const Lamp& lamp : lamps_) widest = std::max(widest, fontMetrics().horizontalAdvance(lamp.name));
    return std::max(widest, diameter_) + diameter_;
}

QSize LampRow::sizeHint() const {
    return QSize(static_cast<int>(lamps_.size()) * slotWidth(), diameter_ + 4 + fontMetrics().height());
}

void LampRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t index = 0; index < lamps_.size(); ++index) {
        int left = static_cast<int>(index) * slotWidth();
        QRect dot(left + (slotWidth() - diameter_) / 2, 0, diameter_, diameter_);
        painter.setPen(Qt::black);
        painter.setBrush(shownColour(static_cast<int>(index)));
        painter.drawEllipse(dot);
        QRect text(left, diameter_ + 2, slotWidth(), fontMetrics().height());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, lamps_[index].name);
    }
}

ModuleView::ModuleView(int dotSize, Relay relay, QWidget* parent) : QWidget(parent) {
    display_ = new LcdView(LcdScreen::kRows, LcdScreen::kColumns, dotSize, this);
    display_->setObjectName(QStringLiteral("lcdView"));
    int diameter = 4 * dotSize;
    leds_ = new LampRow({{QStringLiteral("F1"), kKeyLed},
                         {QStringLiteral("F2"), kKeyLed},
                         {QStringLiteral("F3"), kKeyLed},
                         {QStringLiteral("F4"), kKeyLed},
                         {QStringLiteral("F5"), kKeyLed},
                         {QStringLiteral("Nav"), kNavLed}},
                        diameter, this);
    leds_->setObjectName(QStringLiteral("ledLamps"));
    auto* lamps = new QHBoxLayout;
    lamps->addWidget(leds_);
    lamps->addStretch(1);
    if (relay == Relay::Shown) {
        relay_ = new LampRow({{QStringLiteral("Relay"), kRelayLamp}}, diameter, this);
        relay_->setObjectName(QStringLiteral("relayLamp"));
        lamps->addWidget(relay_);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(display_);
    layout->addLayout(lamps);
}

// There is no range check: lamp must be 0 to 5.
int ModuleView::ledBit(int lamp) { return kLedBits[lamp]; }

void ModuleView::showPicture(const ModulePicture& picture) {
    display_->showScreen(picture.lcd);
    // With leds at 0x21, bits 0 and 5 are set, so lamps 5 (Nav) and 4 (F5) light.
    for (int lamp = 0; lamp < kLamps; ++lamp) leds_->setLit(lamp, (picture.leds >> ledBit(lamp)) & 1);
    // A timed switch lights the lamp like a permanent one; it goes dark when a picture with mode
    // Off is shown.
    if (relay_ != nullptr) relay_->setLit(0, picture.relay.mode != RelayState::Mode::Off);
}

FlashLabel::FlashLabel(QWidget* parent) : QLabel(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(kFlashMs);
    connect(&timer_, &QTimer::timeout, this, [this] { showLit(false); });
    setMargin(2);
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("[00] 00 00 00")));
}

void FlashLabel::flash(const QString& text) {
    setText(text);
    // Starting a running timer restarts it, so a new event during a flash gets its full 700 ms.
    timer_.start();
    showLit(true);
}

void FlashLabel::showLit(bool lit) {
    setStyleSheet(lit ? QStringLiteral("background-color: #ffd54f; color: black;") : QString());
}

}  // namespace zel
