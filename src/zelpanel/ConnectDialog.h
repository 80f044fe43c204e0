#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace zel {

struct PanelOptions;

struct ServerAddress {
    QString host;
    int port = 0;
};

// The last host and port that connected, kept with QSettings between runs.
void rememberServer(const QString& host, int port);
// The server the panel starts with (connected to at once with --host or --port,
// else offered in the connect dialog): the command line's host and port, else
// the remembered ones, else localhost:10000.
ServerAddress startingServer(const PanelOptions& options);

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
