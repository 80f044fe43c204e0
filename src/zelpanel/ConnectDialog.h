#pragma once

#include <QDialog>

class QLineEdit;

namespace zel {

// Asks for the server's host and port at every start.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    ConnectDialog(const QString& host, int port, QWidget* parent = nullptr);

    QString host() const;
    int port() const { return port_; }

    // "OK": the port must be an integer; otherwise the dialog stays open.
    void accept() override;

private:
    QLineEdit* hostEdit_;
    QLineEdit* portEdit_;
    int port_;
};

}  // namespace zel
