#include "zelpanel/ConnectDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "zelpanel/QtText.h"

namespace zel {

ConnectDialog::ConnectDialog(const QString& host, int port, QWidget* parent) : QDialog(parent), port_(port) {
    setWindowTitle(QStringLiteral("Connect ..."));
    hostEdit_ = new QLineEdit(host);
    hostEdit_->setObjectName(QStringLiteral("hostEdit"));
    portEdit_ = new QLineEdit(QString::number(port));
    portEdit_->setObjectName(QStringLiteral("portEdit"));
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
    if (!readIntegerField(portEdit_->text(), value) || value != static_cast<int>(value)) {
        QMessageBox::warning(this, QStringLiteral("zelpanel"), integerMessage());
        portEdit_->setFocus();
        return;
    }
    port_ = static_cast<int>(value);
    QDialog::accept();
}

}  // namespace zel
