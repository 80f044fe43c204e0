#pragma once

// Driving the panel's widgets as a user would, for the Qt tests.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace zel::test {

template <typename T>
T* child(QWidget* parent, const QString& name) {
    T* found = parent->findChild<T*>(name);
    if (found == nullptr) qFatal("no control %s", qPrintable(name));
    return found;
}

inline void clickButton(QWidget* parent, const QString& name) {
    QTest::mouseClick(child<QPushButton>(parent, name), Qt::LeftButton);
}

// Clicks the box's indicator with the mouse.
inline void clickBox(QWidget* parent, const QString& name) {
    auto* box = child<QCheckBox>(parent, name);
    QStyleOptionButton option;
    option.initFrom(box);
    QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

inline void typeInto(QWidget* parent, const QString& name, const QString& text) {
    auto* edit = child<QLineEdit>(parent, name);
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

// Answers message boxes from inside their own event loops: records the text
// and presses "OK". With `text`, only boxes that say it are answered.
class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(QString text = {}, int times = 1) : wanted_(std::move(text)), times_(times) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible()) continue;
                if (!wanted_.isEmpty() && box->text() != wanted_) continue;
                text_ = box->text();
                if (++answered_ == times_) timer_.stop();
                box->accept();
                return;
            }
        });
        timer_.start();
    }
    QString text() const { return text_; }
    int answered() const { return answered_; }

private:
    QTimer timer_;
    QString wanted_;
    int times_;
    QString text_;
    int answered_ = 0;
};

// Keeps the panel's remembered server out of the user's settings while it lives.
class IsolatedSettings {
public:
    IsolatedSettings() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
    }

private:
    QTemporaryDir folder_;
};

}  // namespace zel::test
