/*
 * Offers three relay buttons and a duration field, and passes each command line to the sender
 * given at construction. The duration is read only when "ON for" or Enter needs it, through
 * collectDuration(), which shows the message itself, so its callers simply stop on false. Enter
 * checks the field and closes the dialog but sends nothing.
 */
#include "zelpanel/RelayDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "zelpanel/PanelState.h"
#include "zelpanel/QtText.h"

namespace zel {
namespace {
QPushButton* plainButton(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);  // Enter belongs to the dialog's range check
    return button;
}
}  // namespace

RelayDialog::RelayDialog(Sender send, QWidget* parent) : QDialog(parent), send_(std::move(send)) {
    setWindowTitle(QStringLiteral("Relay status"));
    auto* on = plainButton(QStringLiteral("ON"), "relayOn");
    auto* off = plainButton(QStringLiteral("OFF"), "relayOff");
    auto* onFor = plainButton(QStringLiteral("ON for"), "relayOnFor");
    durationEdit_ = new QLineEdit(QString::number(RelayCommand::kInitialMs));
    durationEdit_->setObjectName(QStringLiteral("durationEdit"));

    // setModuleAway() works through this list, so a button that sends has to be in it.
    switches_ = {on, off, onFor};
    connect(on, &QPushButton::clicked, this, [this] { send_(RelayCommand::on()); });
    connect(off, &QPushButton::clicked, this, [this] { send_(RelayCommand::off()); });
    connect(onFor, &QPushButton::clicked, this, &RelayDialog::switchOnFor);

    auto* switches = new QHBoxLayout;
    switches->addWidget(on);
    switches->addWidget(off);
    auto* timed = new QHBoxLayout;
    timed->addWidget(onFor);
    timed->addWidget(durationEdit_);
    timed->addWidget(new QLabel(QStringLiteral("msec")));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(switches);
    layout->addLayout(timed);
}

// Text that is no integer leaves `milliseconds` unchanged, but a number out of range has already
// been stored there, so the value counts only after true.
bool RelayDialog::collectDuration(long& milliseconds) {
    if (!readIntegerField(durationEdit_->text(), milliseconds)) {
        QMessageBox::warning(this, QStringLiteral("zelpanel"), integerMessage());
    } else if (milliseconds < RelayCommand::kMinimumMs || milliseconds > RelayCommand::kMaximumMs) {
        QMessageBox::warning(this, QStringLiteral("zelpanel"),
                             rangeMessage(RelayCommand::kMinimumMs, RelayCommand::kMaximumMs));
    } else {
        return true;
    }
    durationEdit_->setFocus();
    durationEdit_->selectAll();
    return false;
}

void RelayDialog::switchOnFor() {
    long milliseconds = 0;
    if (!collectDuration(milliseconds)) return;
    // Nothing is sent when RelayCommand yields no line.
    if (auto line = RelayCommand::onFor(milliseconds)) send_(*line);
}

void RelayDialog::accept() {
    long milliseconds = 0;
    if (collectDuration(milliseconds)) QDialog::accept();
}

void RelayDialog::setModuleAway(bool away) {
    // The duration field stays enabled, and Enter still checks it and closes the dialog.
    for (QWidget* control : switches_) control->setEnabled(!away);
}

void RelayDialog::keyPressEvent(QKeyEvent* event) {
    // Taken before QDialog sees it, which would look for a default button to click, and this
    // dialog has none. Return and the keypad's Enter are separate keys in Qt.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace zel
