#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "lcd/LcdScreen.h"
#include "zelpanel/PresetScreens.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace zel {

class ModuleView;

// The editor of one bank of five splash screens. It asks for the bank when it
// opens and on "Upload from HID"; every reply the panel passes in replaces the
// shown values. It ends accepted through "Download to HID", after which the
// panel sends setLine().
class PresetDialog : public QDialog {
    Q_OBJECT
public:
    using Sender = std::function<void(const std::string& line)>;

    PresetDialog(PresetBank bank, Sender send, QWidget* parent = nullptr);

    PresetBank bank() const { return screens_.bank(); }
    // Sends "get inte" or "get exte".
    void upload();
    // A "get inte"/"get exte" line from the server.
    void applyReply(const std::string& line);
    // The line for the values as they were when the dialog was accepted.
    std::string setLine() const { return screens_.setLine(); }

    // The module's user characters and contrast, which the previews use.
    void setModuleLook(const LcdScreen& module);
    ModuleView* preview(int index) const { return controls_.at(static_cast<std::size_t>(index)).preview; }

    // "Download to HID".
    void accept() override;
    // While the module is away the bank can be edited but not sent or asked for.
    void setModuleAway(bool away);

private:
    struct ScreenControls {
        QGroupBox* group = nullptr;
        QLineEdit* minutes = nullptr;
        QLineEdit* seconds = nullptr;
        QLineEdit* line1 = nullptr;
        QLineEdit* line2 = nullptr;
        QCheckBox* disable = nullptr;
        QCheckBox* fullTime = nullptr;
        QCheckBox* backlight = nullptr;
        QCheckBox* f1 = nullptr;
        QCheckBox* f2 = nullptr;
        QCheckBox* f3 = nullptr;
        QCheckBox* f4 = nullptr;
        QCheckBox* f5 = nullptr;
        QCheckBox* nav = nullptr;
        QLineEdit* nextScreen = nullptr;
        QLineEdit* repeat = nullptr;
        ModuleView* preview = nullptr;
    };

    bool moduleAway_ = false;

    QWidget* buildScreen(int index);
    void refresh();
    // Reads every control into the values; false (with the standard message)
    // when a number field holds no integer or, with `checkRanges`, one out of range.
    bool collect(bool checkRanges);
    static void collectFlags(const ScreenControls& c, PresetScreen& screen);
    void timeSwitchClicked(int index, bool disableClicked);
    // The screen as the module would show it, from its controls as they are now.
    void refreshPreview(int index);

    PresetScreens screens_;
    Sender send_;
    std::array<ScreenControls, PresetScreens::kScreens> controls_;
    QLabel* replyNote_;
    LcdScreen moduleLook_;
};

}  // namespace zel
