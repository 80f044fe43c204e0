/*
 * Edits one bank of splash screens, with a row of controls and a live preview for each screen. The
 * data live in screens_; refresh() copies them into the widgets and collect() copies them back.
 * upload() only asks for the bank through send_, and the answer comes in later through
 * applyReply(). accept() checks and prepares the values but does not send them: the opener takes
 * the finished line from the dialog once it has closed as accepted.
 */
#include "zelpanel/PresetDialog.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "lcd/TypedText.h"
#include "zelpanel/ModuleView.h"
#include "zelpanel/QtText.h"

namespace zel {
namespace {

// Builds the object name from role and screen index: "minutes" and 2 give "minutes2". Roles that
// end in a digit bring an underscore, so "line1_" and 2 give "line1_2" rather than "line12".
QString controlName(const char* role, int index) { return QStringLiteral("%1%2").arg(QLatin1String(role)).arg(index); }

// Accepts digits only, but also an empty text and any number of them, so the value's range is not
// guaranteed here. The validator is a child of the edit and is deleted with it.
QLineEdit* digitsEdit(const QString& name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(36);
    return edit;
}

QCheckBox* checkBox(const QString& text, const QString& name) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    return box;
}

}  // namespace

PresetDialog::PresetDialog(PresetBank bank, Sender send, QWidget* parent)
    : QDialog(parent), screens_(bank), send_(std::move(send)) {
    // A starting look for the previews, used until setModuleLook() supplies that of the real
    // module.
    moduleLook_.backlight = true;
    moduleLook_.contrast = LcdScreen::kFullContrast;
    setWindowTitle(toQt(presetTitle(bank)));
    auto* layout = new QVBoxLayout(this);
    for (int index = 0; index < PresetScreens::kScreens; ++index) layout->addWidget(buildScreen(index));

    replyNote_ = new QLabel;
    replyNote_->setObjectName(QStringLiteral("replyNote"));
    layout->addWidget(replyNote_);

    auto* uploadButton = new QPushButton(QStringLiteral("Upload from HID"));
    uploadButton->setObjectName(QStringLiteral("uploadButton"));
    uploadButton->setAutoDefault(false);
    auto* downloadButton = new QPushButton(QStringLiteral("Download to HID"));
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    // Enter triggers the download from anywhere in the dialog. The other two buttons have
    // autoDefault off, so moving the focus to them does not make them the default.
    downloadButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);
    connect(uploadButton, &QPushButton::clicked, this, &PresetDialog::upload);
    connect(downloadButton, &QPushButton::clicked, this, &PresetDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(uploadButton);
    buttons->addStretch(1);
    buttons->addWidget(downloadButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    refresh();
}

// Creates the widgets of one screen, stores them in controls_[index] and returns the group that
// holds them. The lambdas capture the index, so each signal reaches its own screen.
QWidget* PresetDialog::buildScreen(int index) {
    ScreenControls& c = controls_[index];
    c.group = new QGroupBox(toQt(screenCaption(screens_.bank(), index)));
    c.group->setObjectName(controlName("screen", index));
    c.minutes = digitsEdit(controlName("minutes", index));
    c.seconds = digitsEdit(controlName("seconds", index));
    c.line1 = new QLineEdit;
    c.line1->setObjectName(controlName("line1_", index));
    c.line2 = new QLineEdit;
    c.line2->setObjectName(controlName("line2_", index));
    for (QLineEdit* line : {c.line1, c.line2}) {
        line->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));  // columns as on the display
        line->setMaxLength(PresetScreens::kLineLength);
        // In a fixed-width font one letter measures them all, so this reserves room for 21
        // characters.
        line->setMinimumWidth(line->fontMetrics().horizontalAdvance(QLatin1Char('W')) * 21);
    }
    c.disable = checkBox(QStringLiteral("Disable"), controlName("disable", index));
    c.fullTime = checkBox(QStringLiteral("Full time"), controlName("fullTime", index));
    c.backlight = checkBox(QStringLiteral("Backlight"), controlName("backlight", index));
    c.f1 = checkBox(QStringLiteral("F1"), controlName("f1_", index));
    c.f2 = checkBox(QStringLiteral("F2"), controlName("f2_", index));
    c.f3 = checkBox(QStringLiteral("F3"), controlName("f3_", index));
    c.f4 = checkBox(QStringLiteral("F4"), controlName("f4_", index));
    c.f5 = checkBox(QStringLiteral("F5"), controlName("f5_", index));
    c.nav = checkBox(QStringLiteral("Nav"), controlName("nav", index));
    c.nextScreen = new QLineEdit;
    c.nextScreen->setObjectName(controlName("nextScreen", index));
    c.repeat = new QLineEdit;
    c.repeat->setObjectName(controlName("repeat", index));
    // These two edits have no validator; collect() checks their text and reports anything that is
    // not an integer.
    for (QLineEdit* number : {c.nextScreen, c.repeat}) number->setMaximumWidth(48);

    c.preview = new ModuleView(2, ModuleView::Relay::Hidden);
    c.preview->setObjectName(controlName("preview", index));
    for (QLineEdit* line : {c.line1, c.line2}) {
        // textChanged is emitted for setText() as well as for typing, so refresh() updates the
        // preview without calling it directly. The same holds for toggled and setChecked() below.
        connect(line, &QLineEdit::textChanged, this, [this, index] { refreshPreview(index); });
    }
    for (QCheckBox* box : {c.backlight, c.f1, c.f2, c.f3, c.f4, c.f5, c.nav}) {
        connect(box, &QCheckBox::toggled, this, [this, index] { refreshPreview(index); });
    }

    // clicked, so that the setChecked() calls in refresh() and timeSwitchClicked() do not start
    // the switching again.
    connect(c.disable, &QCheckBox::clicked, this, [this, index] { timeSwitchClicked(index, true); });
    connect(c.fullTime, &QCheckBox::clicked, this, [this, index] { timeSwitchClicked(index, false); });

    auto* grid = new QGridLayout(c.group);
    auto* time = new QHBoxLayout;
    time->addWidget(new QLabel(QStringLiteral("Time:")));
    time->addWidget(c.minutes);
    time->addWidget(new QLabel(QStringLiteral(":")));
    time->addWidget(c.seconds);
    time->addWidget(new QLabel(QStringLiteral("(min:sec)")));
    time->addWidget(c.disable);
    time->addWidget(c.fullTime);
    time->addStretch(1);
    grid->addLayout(time, 0, 0);
    grid->addWidget(c.line1, 1, 0);
    grid->addWidget(c.line2, 2, 0);

    auto* flags = new QHBoxLayout;
    for (QCheckBox* box : {c.backlight, c.f1, c.f2, c.f3, c.f4, c.f5, c.nav}) flags->addWidget(box);
    flags->addStretch(1);
    grid->addLayout(flags, 0, 1);
    auto* next = new QHBoxLayout;
    next->addWidget(new QLabel(QStringLiteral("Next screen:")));
    next->addWidget(c.nextScreen);
    next->addStretch(1);
    grid->addLayout(next, 1, 1);
    auto* repeat = new QHBoxLayout;
    repeat->addWidget(new QLabel(QStringLiteral("Repeat:")));
    repeat->addWidget(c.repeat);
    repeat->addStretch(1);
    grid->addLayout(repeat, 2, 1);
    grid->addWidget(c.preview, 0, 2, 3, 1, Qt::AlignCenter);
    return c.group;
}

// Shared by collect(), which fills the stored screen, and refreshPreview(), which fills a
// temporary one.
void PresetDialog::collectFlags(const ScreenControls& c, PresetScreen& screen) {
    screen.backlight = c.backlight->isChecked();
    screen.f1 = c.f1->isChecked();
    screen.f2 = c.f2->isChecked();
    screen.f3 = c.f3->isChecked();
    screen.f4 = c.f4->isChecked();
    screen.f5 = c.f5->isChecked();
    screen.nav = c.nav->isChecked();
}

void PresetDialog::setModuleLook(const LcdScreen& module) {
    moduleLook_ = module;
    // A splash screen is shown on a switched-on display whatever it shows now.
    moduleLook_.displayOn = true;
    for (int index = 0; index < PresetScreens::kScreens; ++index) refreshPreview(index);
}

// Draws from the widgets through a temporary PresetScreen, so typing shows up at once while
// screens_ stays unchanged until collect().
void PresetDialog::refreshPreview(int index) {
    const ScreenControls& c = controls_[index];
    PresetScreen shown;
    collectFlags(c, shown);
    ModulePicture picture;
    picture.lcd = moduleLook_;
    // Splash lines are the module's bytes as they are, without escapes.
    picture.lcd.setRowBytes(0, displayCellsFromTyped(fromQt(c.line1->text()), LcdScreen::kColumns));
    picture.lcd.setRowBytes(1, displayCellsFromTyped(fromQt(c.line2->text()), LcdScreen::kColumns));
    // The backlight comes from this screen's own check box and replaces that of the module; the
    // other parts of the look, such as the contrast, stay as the module has them.
    picture.lcd.backlight = shown.backlight;
    picture.leds = shown.ledMask();
    c.preview->showPicture(picture);
}

void PresetDialog::upload() { send_(screens_.requestLine()); }

// Overwrites all fields with the stored values, including input that has not been collected. The
// time edits are enabled only where the screen's time can be edited.
void PresetDialog::refresh() {
    for (int index = 0; index < PresetScreens::kScreens; ++index) {
        const PresetScreen& s = screens_.screen(index);
        ScreenControls& c = controls_[index];
        c.minutes->setText(toQt(s.minutes));
        c.seconds->setText(toQt(s.seconds));
        c.minutes->setEnabled(s.timeEditable());
        c.seconds->setEnabled(s.timeEditable());
        c.line1->setText(toQt(s.line1));
        c.line2->setText(toQt(s.line2));
        c.disable->setChecked(s.disable);
        c.fullTime->setChecked(s.fullTime);
        c.backlight->setChecked(s.backlight);
        c.f1->setChecked(s.f1);
        c.f2->setChecked(s.f2);
        c.f3->setChecked(s.f3);
        c.f4->setChecked(s.f4);
        c.f5->setChecked(s.f5);
        c.nav->setChecked(s.nav);
        c.nextScreen->setText(QString::number(s.nextScreen));
        c.repeat->setText(QString::number(s.repeat));
    }
}

// Returns false after showing a message and selecting the offending field. It stops at the first
// number it cannot read, so the screens before it are already stored by then. Ranges are checked
// only when asked for, and only after every field has been read.
bool PresetDialog::collect(bool checkRanges) {
    for (int index = 0; index < PresetScreens::kScreens; ++index) {
        PresetScreen& s = screens_.screen(index);
        ScreenControls& c = controls_[index];
        s.minutes = fromQt(c.minutes->text());
        s.seconds = fromQt(c.seconds->text());
        s.line1 = fromQt(c.line1->text());
        s.line2 = fromQt(c.line2->text());
        s.disable = c.disable->isChecked();
        s.fullTime = c.fullTime->isChecked();
        collectFlags(c, s);
        // Handles both number fields with the same code, next screen before repeat, so that is
        // also the order in which errors are reported.
        for (auto [edit, value] : {std::pair{c.nextScreen, &s.nextScreen}, std::pair{c.repeat, &s.repeat}}) {
            if (!readIntegerField(edit->text(), *value)) {
                QMessageBox::warning(this, QStringLiteral("zelpanel"), integerMessage());
                edit->setFocus();
                edit->selectAll();
                return false;
            }
        }
    }
    if (!checkRanges) return true;
    std::optional<PresetRangeError> error = screens_.checkRanges();
    if (!error) return true;
    QMessageBox::warning(this, QStringLiteral("zelpanel"), rangeMessage(error->minimum, error->maximum));
    ScreenControls& c = controls_[error->screen];
    QLineEdit* edit = error->field == PresetRangeError::Field::NextScreen ? c.nextScreen : c.repeat;
    edit->setFocus();
    edit->selectAll();
    return false;
}

// The two boxes are stored first, then screens_ applies its rule for the box that was clicked, and
// the outcome is shown. screen refers to the entry that screens_ changes, so the lines after the
// call see the new values.
void PresetDialog::timeSwitchClicked(int index, bool disableClicked) {
    // Only this screen's two boxes and time edits take part: the other fields
    // may hold anything while the user is still typing.
    ScreenControls& c = controls_[index];
    PresetScreen& screen = screens_.screen(index);
    screen.disable = c.disable->isChecked();
    screen.fullTime = c.fullTime->isChecked();
    if (disableClicked) {
        screens_.disableClicked(index);
    } else {
        screens_.fullTimeClicked(index);
    }
    c.disable->setChecked(screen.disable);
    c.fullTime->setChecked(screen.fullTime);
    c.minutes->setEnabled(screen.timeEditable());
    c.seconds->setEnabled(screen.timeEditable());
}

// Shows whatever the reply contained, even if it was incomplete. If it filled 3 screens, fewer
// than kScreens, the note says "only 3 of" the total; a later full reply clears the note.
void PresetDialog::applyReply(const std::string& line) {
    int filled = screens_.applyReply(line);
    refresh();
    if (filled == PresetScreens::kScreens) {
        replyNote_->clear();
    } else {
        replyNote_->setText(
            QStringLiteral("Incomplete reply: only %1 of %2 screens were filled").arg(filled).arg(PresetScreens::kScreens));
    }
}

void PresetDialog::setModuleAway(bool away) {
    // Remembered as well as shown on the buttons, because accept() tests it before doing anything.
    // Cancel is not in the list below and stays available.
    moduleAway_ = away;
    for (const char* name : {"uploadButton", "downloadButton"}) {
        if (auto* button = findChild<QPushButton*>(QString::fromLatin1(name))) button->setEnabled(!away);
    }
}

// Runs in two passes. The first collect() reads the fields without range checks, then
// prepareDownload() may adjust the stored screens. refresh() has to come before the second
// collect(), which would otherwise put the old widget texts back over the adjusted values. The
// ranges are thus checked on the values that will be sent, and if a check fails the dialog stays
// open.
void PresetDialog::accept() {
    if (moduleAway_ || !collect(false)) return;
    screens_.prepareDownload();
    refresh();
    if (!collect(true)) return;
    QDialog::accept();
}

}  // namespace zel
