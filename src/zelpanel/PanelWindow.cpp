/*
 * Lays out the control panel and carries values between its widgets, the PanelState and the
 * connection. A typical click runs collect() to copy the widgets into state_, has state_ build the
 * line, and passes it to sendLine(), which sends it and lets state_ learn from it. An incoming
 * line is queued, drained in the window's thread and handed to state_. Both paths meet in
 * applyEffect(), which turns the returned LineEffect into widget updates, calls to open dialogs or
 * the end of the window. Once ended_ is set, incoming lines are dropped.
 */
#include "zelpanel/PanelWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "zelpanel/AboutDialog.h"
#include "zelpanel/ConnectDialog.h"
#include "zelpanel/ContrastSlider.h"
#include "zelpanel/LcdView.h"
#include "zelpanel/ModuleView.h"
#include "zelpanel/PanelConnection.h"
#include "zelpanel/PresetDialog.h"
#include "zelpanel/ProgramIcon.h"
#include "zelpanel/QtText.h"
#include "zelpanel/RelayDialog.h"

namespace zel {
namespace {

// The button gets no parent here; the layout it is added to hands it to the dialog or group box,
// which then owns it.
QPushButton* plainButton(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);  // Enter does nothing in the panel
    return button;
}

QCheckBox* checkBox(const QString& text, const QString& name) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    return box;
}

}  // namespace

// The connection takes queue_ by reference, so queue_ has to stay declared before connection_ in
// the class. buildControls() must run before refresh(), which dereferences the widget pointers
// without checking them.
PanelWindow::PanelWindow(QWidget* parent)
    : QDialog(parent),
      // The reader's wake-up: a queued call into this window's thread.
      queue_([this] { QMetaObject::invokeMethod(this, &PanelWindow::drainLines, Qt::QueuedConnection); }),
      connection_(std::make_unique<PanelConnection>(queue_)) {
    setWindowTitle(QString::fromLatin1(PanelState::kTitle));
    relayLamp_.setSingleShot(true);
    connect(&relayLamp_, &QTimer::timeout, this, [this] {
        state_.relayTimeElapsed();
        refresh();
    });
    buildControls();
    refresh();
    setWindowIcon(programIcon());
}

// The explicit reset is needed because members are destroyed in reverse order of declaration:
// relayLamp_ and the dialog pointers would otherwise go while the connection still existed. A
// drainLines() call still queued for this window is discarded by Qt together with the object.
PanelWindow::~PanelWindow() { connection_.reset(); }

// Every widget put into controls_ is switched on and off by showAvailability(). The module view,
// the two event lists and the Help menu stay out of it, so they remain usable while the module is
// away. A new control that sends something belongs in controls_, either itself or through its
// group box.
void PanelWindow::buildControls() {
    auto* menuBar = new QMenuBar(this);
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About zelpanel..."));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &PanelWindow::showAbout);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    banner_ = new QLabel;
    banner_->setObjectName(QStringLiteral("banner"));
    banner_->setAlignment(Qt::AlignCenter);
    banner_->setWordWrap(true);
    // The web page's banner colours, so both say it alike.
    banner_->setStyleSheet(QStringLiteral("QLabel { background: #b3261e; color: white; font-weight: bold; padding: 6px; }"));
    banner_->hide();
    layout->addWidget(banner_);
    moduleView_ = new ModuleView(3, ModuleView::Relay::Shown);
    moduleView_->setObjectName(QStringLiteral("moduleView"));
    layout->addWidget(moduleView_, 0, Qt::AlignHCenter);
    // Disabling a group box disables everything inside it, so one entry covers all the send
    // controls of the group.
    controls_.push_back(buildLcdGroup());
    layout->addWidget(controls_.back());

    auto* middle = new QHBoxLayout;
    for (QWidget* group : {buildLedGroup(), buildLcdControlGroup(), buildFontGroup()}) {
        controls_.push_back(group);
        middle->addWidget(group);
    }
    layout->addLayout(middle);

    auto* lists = new QHBoxLayout;
    // The list and label members are passed by reference and are filled in by the call; they are
    // null until then.
    lists->addWidget(buildListGroup(QStringLiteral("Incoming: Key pressed"), keyList_, "keyList", keyFlash_, "lastKey"));
    lists->addWidget(buildListGroup(QStringLiteral("Incoming: IR Data"), irList_, "irList", irFlash_, "lastIr"));
    layout->addLayout(lists);

    auto* splashInternal = plainButton(QStringLiteral("Splash 1-5"), "splashInternal");
    auto* splashExternal = plainButton(QStringLiteral("Splash 6-10"), "splashExternal");
    auto* relay = plainButton(QStringLiteral("Relay"), "relayButton");
    connect(splashInternal, &QPushButton::clicked, this, [this] { openPresetEditor(PresetBank::Internal); });
    connect(splashExternal, &QPushButton::clicked, this, [this] { openPresetEditor(PresetBank::External); });
    connect(relay, &QPushButton::clicked, this, &PanelWindow::openRelayDialog);
    controls_.insert(controls_.end(), {splashInternal, splashExternal, relay});
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(splashInternal);
    buttons->addWidget(splashExternal);
    buttons->addStretch(1);
    buttons->addWidget(relay);
    layout->addLayout(buttons);
}

// Editing a text line sends nothing by itself; the text leaves the edit when a command runs
// collect(). Clear is the one control here that skips collect(), because its line does not depend
// on the widgets.
QWidget* PanelWindow::buildLcdGroup() {
    auto* group = new QGroupBox(QStringLiteral("LCD"));
    line1Edit_ = new QLineEdit;
    line1Edit_->setObjectName(QStringLiteral("line1Edit"));
    line2Edit_ = new QLineEdit;
    line2Edit_->setObjectName(QStringLiteral("line2Edit"));
    for (QLineEdit* edit : {line1Edit_, line2Edit_}) edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* sendLine1 = plainButton(QStringLiteral("Send line 1"), "sendLine1");
    auto* sendLine2 = plainButton(QStringLiteral("Send line 2"), "sendLine2");
    auto* clear = plainButton(QStringLiteral("Clear"), "clearButton");
    backlight_ = checkBox(QStringLiteral("Back light"), QStringLiteral("backlight"));
    contrast_ = new ContrastSlider(Qt::Horizontal);
    contrast_->setObjectName(QStringLiteral("contrast"));
    contrast_->setRange(0, PanelState::kContrastMax);

    connect(sendLine1, &QPushButton::clicked, this, [this] { sendAfterCollect([this] { return state_.textLine(0); }); });
    connect(sendLine2, &QPushButton::clicked, this, [this] { sendAfterCollect([this] { return state_.textLine(1); }); });
    connect(clear, &QPushButton::clicked, this, [this] { sendLine(PanelState::clearLine()); });
    // clicked is emitted for user actions but not for setChecked(). With toggled, each refresh()
    // that changes the box would send a line back to the server.
    connect(backlight_, &QCheckBox::clicked, this, [this] { sendAfterCollect([this] { return state_.backlightLine(); }); });
    // The line goes out when the mouse is released, not at each step of a drag. valueChanged would
    // also fire when refresh() moves the slider, and so would echo server updates.
    connect(contrast_, &ContrastSlider::mouseReleased, this,
            [this] { sendAfterCollect([this] { return state_.contrastLine(); }); });

    auto* grid = new QGridLayout(group);
    grid->addWidget(line1Edit_, 0, 0);
    grid->addWidget(sendLine1, 0, 1);
    grid->addWidget(line2Edit_, 1, 0);
    grid->addWidget(sendLine2, 1, 1);
    auto* controls = new QHBoxLayout;
    controls->addWidget(clear);
    controls->addWidget(backlight_);
    controls->addWidget(new QLabel(QStringLiteral("Contrast")));
    controls->addWidget(contrast_, 1);
    grid->addLayout(controls, 2, 0, 1, 2);
    return group;
}

// Each box sits at the index of its bit, the order that refresh() and collect() rely on. A click
// on any box sends one line built after all eight have been collected, so the unchanged LEDs keep
// their state.
QWidget* PanelWindow::buildLedGroup() {
    auto* group = new QGroupBox(QStringLiteral("LED's"));
    const char* names[8] = {"Nav", "F1", "F2", "F3", "F4", "F5", "", ""};
    auto* layout = new QVBoxLayout(group);
    for (int bit = 0; bit < 8; ++bit) {
        leds_[bit] = checkBox(QString::fromLatin1(names[bit]), QStringLiteral("led%1").arg(bit));
        connect(leds_[bit], &QCheckBox::clicked, this, [this] { sendAfterCollect([this] { return state_.ledLine(); }); });
        layout->addWidget(leds_[bit]);
        // Bits 6 and 7 have no LED: they only follow the server and are sent back.
        if (bit >= 6) leds_[bit]->hide();
    }
    layout->addStretch(1);
    return group;
}

QWidget* PanelWindow::buildLcdControlGroup() {
    auto* group = new QGroupBox(QStringLiteral("LCD control"));
    cursorBlink_ = checkBox(QStringLiteral("Cursor blink"), QStringLiteral("cursorBlink"));
    cursorOn_ = checkBox(QStringLiteral("Cursor on/off"), QStringLiteral("cursorOn"));
    displayOn_ = checkBox(QStringLiteral("LCD on/off"), QStringLiteral("displayOn"));
    auto* layout = new QVBoxLayout(group);
    // The three boxes share one command: whichever is clicked, all three values are collected
    // before the line is built.
    for (QCheckBox* box : {cursorBlink_, cursorOn_, displayOn_}) {
        connect(box, &QCheckBox::clicked, this, [this] { sendAfterCollect([this] { return state_.lcdLine(); }); });
        layout->addWidget(box);
    }
    layout->addStretch(1);
    return group;
}

QWidget* PanelWindow::buildFontGroup() {
    auto* group = new QGroupBox(QStringLiteral("Font"));
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    for (int row = 0; row < FontGlyph::kRows; ++row) {
        for (int column = 0; column < FontGlyph::kColumns; ++column) {
            auto* box = checkBox(QString(), QStringLiteral("font_%1_%2").arg(row).arg(column));
            // toggled rather than clicked, so the preview follows any change of a pixel, whatever
            // caused it. Nothing is sent until the Send button is pressed.
            connect(box, &QCheckBox::toggled, this, &PanelWindow::refreshFontPreview);
            // The grid is stored row by row, so row 2, column 3 is at index 2 * kColumns + 3.
            // collectGlyph() uses the same formula and must change along with this one.
            fontGrid_[row * FontGlyph::kColumns + column] = box;
            grid->addWidget(box, row, column);
        }
    }
    fontNumber_ = new QComboBox;
    fontNumber_->setObjectName(QStringLiteral("fontNumber"));
    // Numbers are added from 0 upwards without gaps, so the index of an item equals its number.
    // refresh() and collect() depend on this when they use the current index as the font number.
    for (int number = 0; number <= FontGlyph::kHighestNumber; ++number) fontNumber_->addItem(QString::number(number));
    auto* send = plainButton(QStringLiteral("Send"), "fontSend");
    connect(send, &QPushButton::clicked, this, [this] {
        sendAfterCollect([this] { return state_.fontLine(collectGlyph()); });
    });

    // The character as the display will show it.
    fontPreview_ = new LcdView(1, 1, 5);
    fontPreview_->setObjectName(QStringLiteral("fontPreview"));
    auto* side = new QVBoxLayout;
    side->addWidget(fontPreview_);
    side->addWidget(fontNumber_);
    side->addWidget(send);
    side->addStretch(1);
    auto* layout = new QHBoxLayout(group);
    layout->addLayout(grid);
    layout->addLayout(side);
    return group;
}

// Builds one event list with its flash label and hands both back through the reference parameters.
// Sorting stays off so that the rows keep the order of the entries in state_.
QWidget* PanelWindow::buildListGroup(const QString& caption, QListWidget*& list, const char* name, FlashLabel*& flash,
                                     const char* flashName) {
    auto* group = new QGroupBox(caption);
    list = new QListWidget;
    list->setObjectName(QString::fromLatin1(name));
    list->setSortingEnabled(false);
    flash = new FlashLabel;
    flash->setObjectName(QString::fromLatin1(flashName));
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(list, 1);
    layout->addWidget(flash, 0, Qt::AlignTop);
    return group;
}

bool PanelWindow::initialise(const QString& host, int port) {
    ConnectDialog dialog(host, port, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    return connectTo(dialog.host(), dialog.port());
}

// open() returns no result, so isConnected() decides whether it worked. The server is remembered
// only after a successful connect, which keeps a mistyped host from replacing a good one. The
// reader is started last, when the title is already in place.
bool PanelWindow::connectTo(const QString& host, int port) {
    std::string hostText = fromQt(host);
    QString hostAndPort = toQt(PanelState::hostAndPort(hostText, port));
    connection_->open(hostText, port);
    if (!connection_->isConnected()) {
        showMessage(QString::fromLatin1(PanelState::kCouldNotConnect) + hostAndPort);
        return false;
    }
    // Kept as a member because showAvailability() appends " - Module away" to it and later needs
    // the plain title again.
    connectedTitle_ = QStringLiteral("Connected to ") + hostAndPort;
    setWindowTitle(connectedTitle_);
    rememberServer(host, port);
    connection_->start();
    return true;
}

// What we send is also run through state_, so the panel can show the result of its own command
// without waiting for an answer. The effect may be a refresh(), which rewrites the widgets;
// callers that want to keep unsent input must collect() first.
void PanelWindow::sendLine(const std::string& line) {
    connection_->sendLine(line);
    applyEffect(state_.learnFromSentLine(line), line);
}

// Takes a function instead of a finished string because the line has to be built after collect().
// A string argument would be evaluated before the call and would carry the previous widget values.
void PanelWindow::sendAfterCollect(const std::function<std::string()>& line) {
    collect();
    sendLine(line());
}

void PanelWindow::drainLines() {
    queue_.drain([this](const std::string& line) { handleLine(line); });
}

// The test matters even within one drain: a line that ends the window can be followed by others
// from the same batch, and those must not touch state_ any more.
void PanelWindow::handleLine(const std::string& line) {
    if (!ended_) applyEffect(state_.handleLine(line), line);
}

// Carries out what state_ decided about a line, for sent and received lines alike. The line itself
// is needed only for the preset replies, which the editor parses on its own.
void PanelWindow::applyEffect(LineEffect effect, const std::string& line) {
    switch (effect) {
        case LineEffect::Refresh:
            refresh();
            break;
        case LineEffect::KeyListChanged:
            refreshLists();
            // back() requires a non-empty list, so state_ may report this effect only when it
            // holds at least one key entry. The same goes for the infrared list below.
            keyFlash_->flash(toQt(state_.keyEntries().back()));
            break;
        case LineEffect::IrListChanged:
            refreshLists();
            irFlash_->flash(toQt(state_.irEntries().back()));
            break;
        case LineEffect::RelayChanged:
            restartRelayLamp();
            refresh();
            break;
        case LineEffect::AvailabilityChanged:
            showAvailability();
            break;
        case LineEffect::ConnectionDropped:
            endAfterMessage(PanelState::kConnectionDropped);
            break;
        case LineEffect::FlasherMode:
            endAfterMessage(PanelState::kFlasherMode);
            break;
        case LineEffect::InternalPresetReply:
            // The pointer is null when no editor for this bank is open, and a late reply is then
            // ignored.
            if (internalEditor_) internalEditor_->applyReply(line);
            break;
        case LineEffect::ExternalPresetReply:
            if (externalEditor_) externalEditor_->applyReply(line);
            break;
        case LineEffect::Ignored:
            break;
    }
}

void PanelWindow::endAfterMessage(const char* message) {
    // Lines that arrive while the message is open end nothing twice.
    ended_ = true;
    showMessage(QString::fromLatin1(message));
    endWindow();
}

// Also sets ended_ itself, so that the finished handlers of the preset editors send nothing,
// whichever way this is reached.
void PanelWindow::endWindow() {
    ended_ = true;
    // Every dialog still open on top of the panel ends with it: editors as
    // cancelled (nothing is sent for them), message boxes as answered.
    for (QDialog* dialog : findChildren<QDialog*>()) {
        if (dialog->isVisible()) dialog->reject();
    }
    reject();
}

// Brings the title, banner, controls, picture and open dialogs in line with state_. The title and
// the dialogs follow the away flag, while the controls follow controlsEnabled() and the banner its
// own text, where an empty text hides it.
void PanelWindow::showAvailability() {
    bool away = state_.picture.away;
    setWindowTitle(away ? connectedTitle_ + QStringLiteral(" - Module away") : connectedTitle_);
    const QString banner = toQt(state_.bannerText());
    banner_->setText(banner);
    banner_->setVisible(!banner.isEmpty());
    for (QWidget* control : controls_) control->setEnabled(state_.controlsEnabled());
    moduleView_->showPicture(state_.shownPicture());
    // Dialogs opened before the module went away send nothing either.
    if (relayDialog_) relayDialog_->setModuleAway(away);
    for (PresetDialog* editor : {internalEditor_.data(), externalEditor_.data()}) {
        if (editor != nullptr) editor->setModuleAway(away);
    }
}

void PanelWindow::restartRelayLamp() {
    // The old deadline must go first. If a timed relay of 5000 ms is replaced after 2000 ms by a
    // mode without a time, the timer would otherwise still fire 3000 ms later and report the relay
    // time as elapsed.
    relayLamp_.stop();
    const RelayState& relay = state_.picture.relay;
    if (relay.mode == RelayState::Mode::Timed) relayLamp_.start(static_cast<int>(relay.milliseconds));
}

// Works on a local copy of the look, so forcing the display on affects the preview and not the
// picture of the module.
void PanelWindow::refreshFontPreview() {
    LcdLook look = LcdLook::of(state_.picture.lcd);
    look.displayOn = true;  // the editor shows its character even while the display is off
    fontPreview_->showCells({collectGlyph().rows()}, look);
}

void PanelWindow::showMessage(const QString& text) {
    // exec() runs its own event loop, so queued lines are still handled while the box is open. The
    // box is a child of this window, which lets endWindow() find and close it.
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(PanelState::kTitle), text, QMessageBox::Ok, this);
    box.exec();
}

// Writes the stored values over whatever the widgets hold. The font pixels are left alone: they
// exist only in the check boxes and are not part of PanelValues.
void PanelWindow::refresh() {
    const PanelValues& v = state_.values;
    line1Edit_->setText(toQt(v.line1));
    line2Edit_->setText(toQt(v.line2));
    backlight_->setChecked(v.backlight);
    contrast_->setValue(v.contrastPosition);
    for (int bit = 0; bit < 8; ++bit) leds_[bit]->setChecked(v.leds[bit]);
    fontNumber_->setCurrentIndex(v.fontNumber);
    cursorBlink_->setChecked(v.cursorBlink);
    cursorOn_->setChecked(v.cursorOn);
    displayOn_->setChecked(v.displayOn);
    refreshLists();
    moduleView_->showPicture(state_.shownPicture());
    refreshFontPreview();
}

// Rebuilds both lists completely, so entries that state_ has dropped disappear too; a selection in
// the lists is lost.
void PanelWindow::refreshLists() {
    auto fill = [](QListWidget* list, const std::deque<std::string>& entries) {
        list->clear();
        for (const std::string& entry : entries) list->addItem(toQt(entry));
    };
    fill(keyList_, state_.keyEntries());
    fill(irList_, state_.irEntries());
}

// The counterpart of refresh(): a value added to one must be added to the other, or the next
// refresh() undoes the user's change.
void PanelWindow::collect() {
    PanelValues& v = state_.values;
    v.line1 = fromQt(line1Edit_->text());
    v.line2 = fromQt(line2Edit_->text());
    v.backlight = backlight_->isChecked();
    v.contrastPosition = contrast_->value();
    for (int bit = 0; bit < 8; ++bit) v.leds[bit] = leds_[bit]->isChecked();
    v.fontNumber = fontNumber_->currentIndex();
    v.cursorBlink = cursorBlink_->isChecked();
    v.cursorOn = cursorOn_->isChecked();
    v.displayOn = displayOn_->isChecked();
}

FontGlyph PanelWindow::collectGlyph() const {
    FontGlyph glyph;
    for (int row = 0; row < FontGlyph::kRows; ++row) {
        for (int column = 0; column < FontGlyph::kColumns; ++column) {
            glyph.setPixel(row, column, fontGrid_[row * FontGlyph::kColumns + column]->isChecked());
        }
    }
    return glyph;
}

// Returns null when no editor for that bank is open.
PresetDialog* PanelWindow::presetEditor(PresetBank bank) const {
    return bank == PresetBank::Internal ? internalEditor_.data() : externalEditor_.data();
}

RelayDialog* PanelWindow::relayDialog() const { return relayDialog_.data(); }

void PanelWindow::openPresetEditor(PresetBank bank) {
    // Saves what the user has typed but not sent. The editor's own lines go through sendLine(),
    // which may refresh the panel, and the refresh then writes the same text back.
    collect();
    auto* editor = new PresetDialog(bank, [this](const std::string& line) { sendLine(line); }, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PresetDialog>& slot = bank == PresetBank::Internal ? internalEditor_ : externalEditor_;
    // Registered before upload() asks for the bank, because applyEffect() finds the editor for the
    // reply through this pointer.
    slot = editor;
    editor->setModuleLook(state_.picture.lcd);
    connect(editor, &QDialog::finished, this, [this, editor, bank](int result) {
        QPointer<PresetDialog>& registered = bank == PresetBank::Internal ? internalEditor_ : externalEditor_;
        // Clears the slot only if it still holds this editor, so that a newer one for the same
        // bank stays registered.
        if (registered == editor) registered = nullptr;
        // The bank goes out only after the editor has closed, and only through "Download to HID".
        if (result == QDialog::Accepted && !ended_) sendLine(editor->setLine());
    });
    // open() returns at once and blocks only the panel behind the editor. Lines from the server
    // keep arriving, which the upload below needs to get its reply.
    editor->open();
    editor->upload();
}

void PanelWindow::openRelayDialog() {
    collect();
    auto* dialog = new RelayDialog([this](const std::string& line) { sendLine(line); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A QPointer, so it turns null by itself when the dialog is deleted on closing, and
    // showAvailability() can test it.
    relayDialog_ = dialog;
    dialog->open();
}

void PanelWindow::showAbout() {
    AboutDialog about(this);
    about.exec();
}

// Return and the keypad's Enter have separate key codes, so both are tested. All other keys go on
// to QDialog, whose handling of Escape rejects the dialog.
void PanelWindow::keyPressEvent(QKeyEvent* event) {
    // Enter does nothing here; Escape closes the panel like its close box.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace zel
