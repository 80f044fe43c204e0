/*
 * Finds the address to start with, lets the user edit it, and stores an address in the user's
 * settings for a later run. The stored pair is written by rememberServer and read back by
 * startingServer through the same keys; the dialog itself stores nothing.
 */
#include "zelpanel/ConnectDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QVBoxLayout>

#include "zelpanel/PanelOptions.h"
#include "zelpanel/PanelState.h"
#include "zelpanel/QtText.h"

namespace zel {
namespace {

// Settings of the user, in the XDG configuration folder: zelcor/zelpanel.conf.
const QString kOrganisation = QStringLiteral("zelcor");
const QString kApplication = QStringLiteral("zelpanel");
const QString kHostKey = QStringLiteral("connect/host");
const QString kPortKey = QStringLiteral("connect/port");

}  // namespace

void rememberServer(const QString& host, int port) {
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(kHostKey, host);
    settings.setValue(kPortKey, port);
}

ServerAddress startingServer(const PanelOptions& options) {
    QSettings settings(kOrganisation, kApplication);
    ServerAddress start{QString::fromLatin1(PanelState::kDefaultHost), PanelState::kDefaultPort};
    bool ok = false;
    int port = settings.value(kPortKey).toInt(&ok);
    // The stored host and port count only as a pair: if either is missing, or the port is no
    // number, both defaults stay.
    if (ok && settings.contains(kHostKey)) start = {settings.value(kHostKey).toString(), port};
    // Each option replaces its own half only: a remembered alpha:10001 with port 12000 given
    // starts as alpha:12000.
    if (options.host) start.host = QString::fromLocal8Bit(options.host->c_str());
    if (options.port) start.port = *options.port;
    return start;
}

ConnectDialog::ConnectDialog(const QString& host, int port, QWidget* parent) : QDialog(parent), port_(port) {
    setWindowTitle(QStringLiteral("Connect ..."));
    hostEdit_ = new QLineEdit(host);
    hostEdit_->setObjectName(QStringLiteral("hostEdit"));
    portEdit_ = new QLineEdit(QString::number(port));
    portEdit_->setObjectName(QStringLiteral("portEdit"));
    // The pattern also matches an empty field and any number of digits, so accept still has to
    // check the value.
    portEdit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), portEdit_));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Host:"), hostEdit_);
    form->addRow(QStringLiteral("Port:"), portEdit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConnectDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QString ConnectDialog::host() const { return hostEdit_->text(); }

void ConnectDialog::accept() {
    long value = 0;
    // The cast back finds values too wide for an int: with a 64-bit long, 4294967297 would become
    // 1 and is refused.
    if (!readIntegerField(portEdit_->text(), value) || value != static_cast<int>(value)) {
        QMessageBox::warning(this, QStringLiteral("zelpanel"), integerMessage());
        portEdit_->setFocus();
        return;
    }
    // Set only here, so after a cancel port() still gives the port the dialog was opened with.
    port_ = static_cast<int>(value);
    QDialog::accept();
}

}  // namespace zel
