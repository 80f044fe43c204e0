#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;

namespace zel {

// Switches the module's relay on, off, or on for a number of milliseconds.
// It stays open after each button and sends through the panel's connection.
class RelayDialog : public QDialog {
    Q_OBJECT
public:
    using Sender = std::function<void(const std::string& line)>;

    explicit RelayDialog(Sender send, QWidget* parent = nullptr);

    // Enter: the same range check as "ON for", then the dialog closes.
    void accept() override;
    // While the module is away the switches send nothing, as in the panel.
    void setModuleAway(bool away);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The duration when it is an integer within 1 .. 65535 ms; otherwise shows why not.
    bool collectDuration(long& milliseconds);
    void switchOnFor();

    Sender send_;
    QLineEdit* durationEdit_;
    QList<QWidget*> switches_;
};

}  // namespace zel
