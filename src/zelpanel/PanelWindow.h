#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zelpanel/FontGlyph.h"
#include "zelpanel/LineQueue.h"
#include "zelpanel/PanelState.h"
#include "zelpanel/PresetScreens.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zel {

class ContrastSlider;
class FlashLabel;
class LcdView;
class ModuleView;
class PanelConnection;
class PresetDialog;
class RelayDialog;

// The control panel: one control for every command of the module, the lists
// of incoming key and infrared events, and the dialogs for the relay and the
// splash screens. The widgets only copy the values of PanelState in (refresh)
// and out (collect); the lines come from the plain classes.
class PanelWindow : public QDialog {
    Q_OBJECT
public:
    explicit PanelWindow(QWidget* parent = nullptr);
    // Ends the connection (and its reader) before anything else goes.
    ~PanelWindow() override;

    // Asks for host and port (prefilled with the given ones) and connects.
    // False when the user cancelled or the connect failed (after its message):
    // the program then ends.
    bool initialise(const QString& host, int port);
    // Connects; on success the title names the server and the reader starts.
    bool connectTo(const QString& host, int port);

    void sendLine(const std::string& line);
    // The handling of one line from the server.
    void handleLine(const std::string& line);

    PresetDialog* presetEditor(PresetBank bank) const;
    RelayDialog* relayDialog() const;
    const PanelState& state() const { return state_; }
    ModuleView* moduleView() const { return moduleView_; }
    // Says what the module is doing while it is away or in flasher mode.
    QLabel* banner() const { return banner_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void drainLines();
    void applyEffect(LineEffect effect, const std::string& line);
    void endAfterMessage(const char* message);
    void showAvailability();
    void restartRelayLamp();
    void refreshFontPreview();
    void refresh();
    void refreshLists();
    void collect();
    FontGlyph collectGlyph() const;
    void showMessage(const QString& text);
    void endWindow();

    void buildControls();
    QWidget* buildLcdGroup();
    QWidget* buildLedGroup();
    QWidget* buildLcdControlGroup();
    QWidget* buildFontGroup();
    QWidget* buildListGroup(const QString& caption, QListWidget*& list, const char* name, FlashLabel*& flash,
                            const char* flashName);
    // Collects, builds the line and sends it.
    void sendAfterCollect(const std::function<std::string()>& line);

    void openPresetEditor(PresetBank bank);
    void openRelayDialog();
    void showAbout();

    PanelState state_;
    LineQueue queue_;
    std::unique_ptr<PanelConnection> connection_;
    bool ended_ = false;
    QString connectedTitle_;
    QTimer relayLamp_;

    QLineEdit* line1Edit_ = nullptr;
    QLineEdit* line2Edit_ = nullptr;
    QCheckBox* backlight_ = nullptr;
    ContrastSlider* contrast_ = nullptr;
    std::array<QCheckBox*, 8> leds_{};
    QComboBox* fontNumber_ = nullptr;
    std::array<QCheckBox*, std::size_t{FontGlyph::kRows} * FontGlyph::kColumns> fontGrid_{};
    QCheckBox* cursorBlink_ = nullptr;
    QCheckBox* cursorOn_ = nullptr;
    QCheckBox* displayOn_ = nullptr;
    QListWidget* keyList_ = nullptr;
    QListWidget* irList_ = nullptr;
    ModuleView* moduleView_ = nullptr;
    QLabel* banner_ = nullptr;
    LcdView* fontPreview_ = nullptr;
    FlashLabel* keyFlash_ = nullptr;
    FlashLabel* irFlash_ = nullptr;
    // Everything that sends: disabled while the module is away.
    std::vector<QWidget*> controls_;

    QPointer<PresetDialog> internalEditor_;
    QPointer<PresetDialog> externalEditor_;
    QPointer<RelayDialog> relayDialog_;
};

}  // namespace zel
