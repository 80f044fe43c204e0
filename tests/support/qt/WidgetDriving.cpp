/*
 * Drives Qt widgets with simulated mouse and key events, and answers dialogs from timers. A dialog
 * run with exec blocks its caller in a nested event loop, but timers still fire there, so the
 * answering objects must exist before the dialog opens.
 */
#include "support/qt/WidgetDriving.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

namespace zel::test {

void startOffscreenApplication() {
    if (QApplication::instance() != nullptr) return;
    // Qt picks its platform plugin while the application is constructed, so the environment has to
    // be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // QApplication keeps references to both for its whole life.
    static int argc = 1;
    static char name[] = "window_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

void missingControl(const QString& name) { qFatal("no control %s", qPrintable(name)); }

void clickButton(QWidget* parent, const QString& name) {
    QTest::mouseClick(child<QPushButton>(parent, name), Qt::LeftButton);
}

void clickBox(QWidget* parent, const QString& name) {
    auto* box = child<QCheckBox>(parent, name);
    QStyleOptionButton option;
    option.initFrom(box);
    // The click area of a check box depends on the style and need not reach the middle of a wide
    // widget, so the style is asked where the indicator lies.
    QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

void typeInto(QWidget* parent, const QString& name, const QString& text) {
    auto* edit = child<QLineEdit>(parent, name);
    edit->selectAll();
    edit->del();
    // Key events make the edit emit textEdited, which setText would not.
    QTest::keyClicks(edit, text);
}

void clickOk(QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); }

MessageBoxAnswer::MessageBoxAnswer(QString text, int times) : wanted_(std::move(text)), times_(times) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answerOpenBox(); });
    timer_.start();
}

void MessageBoxAnswer::answerOpenBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        if (!wanted_.isEmpty() && box->text() != wanted_) continue;
        text_ = box->text();
        // Stopped before the box is accepted, so boxes beyond times_ stay open. With times_ at 0
        // the count never matches and the timer runs on.
        if (++answered_ == times_) timer_.stop();
        box->accept();
        return;
    }
}

ModalScript::ModalScript() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answerActiveModal(); });
    timer_.start();
}

void ModalScript::answerActiveModal() {
    QWidget* modal = QApplication::activeModalWidget();
    // An answered dialog can still be the active one at the next tick; handled_ keeps it from
    // using up the next step as well.
    if (modal == nullptr || steps_.empty() || modal == handled_.data()) return;
    // A step for another dialog type returns false, stays at the front and is tried again at the
    // next tick.
    if (steps_.front()(modal)) {
        handled_ = modal;
        steps_.pop_front();
    }
}

IsolatedSettings::IsolatedSettings() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
}

}  // namespace zel::test
