#pragma once

// Driving windows as a user would, for the tests of every windowed program:
// finding controls by name, clicking, typing, and answering the dialogs that
// open in their own event loops.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace zel::test {

// Creates the application on Qt's offscreen platform unless one exists, for
// test programs that have no Qt Test main of their own.
void startOffscreenApplication();

// Ends the test program at once: a control a test drives is not there.
[[noreturn]] void missingControl(const QString& name);

// The control of type T called `name` under `parent`.
template <typename T>
T* child(QWidget* parent, const QString& name) {
    T* found = parent->findChild<T*>(name);
    if (found == nullptr) missingControl(name);
    return found;
}

void clickButton(QWidget* parent, const QString& name);
// Clicks the box's indicator with the mouse.
void clickBox(QWidget* parent, const QString& name);
void typeInto(QWidget* parent, const QString& name, const QString& text);
void clickOk(QMessageBox* box);

// Answers message boxes from inside their own event loops: records the text
// and presses "OK". With `text`, only boxes that say it are answered.
class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(QString text = {}, int times = 1);
    QString text() const { return text_; }
    int answered() const { return answered_; }

private:
    void answerOpenBox();

    QTimer timer_;
    QString wanted_;
    int times_;
    QString text_;
    int answered_ = 0;
};

// Answers the modal dialogs that a window opens, one step per dialog, in order.
class ModalScript {
public:
    ModalScript();

    template <typename Dialog>
    void then(std::function<void(Dialog*)> action) {
        steps_.push_back([action](QWidget* widget) {
            auto* dialog = qobject_cast<Dialog*>(widget);
            if (dialog == nullptr) return false;
            action(dialog);
            return true;
        });
    }
    bool finished() const { return steps_.empty(); }

private:
    void answerActiveModal();

    QTimer timer_;
    std::deque<std::function<bool(QWidget*)>> steps_;
    QPointer<QWidget> handled_;
};

// Keeps what a program remembers in its settings out of the user's own while it lives.
class IsolatedSettings {
public:
    IsolatedSettings();

private:
    QTemporaryDir folder_;
};

}  // namespace zel::test
