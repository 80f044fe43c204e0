#pragma once

#include <QDialog>
#include <atomic>
#include <memory>

#include "zelburn/FlasherLogic.h"
#include "zelburn/FlasherView.h"
#include "zelburn/JobRunner.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace zel {

// The flasher's main window: the controls of FlasherLogic's fields. Transfers
// and mode switches run on a worker thread; progress, log and results come back
// through queued calls into this window's thread.
class FlasherWindow final : public QDialog, public FlasherView {
    Q_OBJECT
public:
    // Connects at once, as the window is created.
    FlasherWindow(const FlasherSettings& settings, ModuleConnector& connector, QWidget* parent = nullptr);
    ~FlasherWindow() override;

    FlasherLogic& logic() { return *logic_; }
    void showAbout();

    // FlasherView.
    void showMessage(const std::string& text) override;
    bool confirm(const std::string& question) override;
    bool askWriteAboveLimit() override;
    std::optional<MemoryType> askEepromType() override;
    std::optional<std::string> askOpenFile() override;
    std::optional<std::string> askSaveFile(const std::string& initialName) override;
    std::optional<AddressRangeText> askRange(const AddressRangeText& initial) override;
    std::optional<CompareChoice> askCompare(const CompareChoice& initial) override;
    void showResults(const std::string& text) override;
    void setWaitCursor(bool on) override;
    void stateChanged() override;
    void post(std::function<void()> task) override;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void refresh();
    // Closing is refused while a transfer runs; after a mode switch's close the
    // window closes by itself once the switch has wound up.
    bool mayCloseNow();

    QLineEdit* manufacturer_ = nullptr;
    QLineEdit* vendor_ = nullptr;
    QLineEdit* port_ = nullptr;
    QComboBox* debugLevel_ = nullptr;
    QLabel* device_ = nullptr;
    QGroupBox* modeGroup_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* erase_ = nullptr;
    QPushButton* read_ = nullptr;
    QPushButton* compare_ = nullptr;
    QPushButton* switch_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* server_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPlainTextEdit* log_ = nullptr;

    ThreadJobRunner jobs_;
    std::unique_ptr<FlasherLogic> logic_;
    std::atomic<bool> refreshQueued_{false};
    std::string shownLog_;
    bool closeWhenIdle_ = false;
    bool waitCursor_ = false;
};

}  // namespace zel
