#pragma once

#include <QDialog>

namespace zel {

// The program's About box: its icon, its name and version, and "OK".
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace zel
