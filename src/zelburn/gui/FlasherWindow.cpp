/*
 * Binds the widgets of the main window to FlasherLogic. User input goes straight to logic_, while
 * changes come back through stateChanged, which queues a refresh that copies a whole snapshot into
 * the widgets. The widgets are thus written in the window's thread, whichever thread reported the
 * change. The logic also asks its questions through this class, which answers them with modal
 * dialogs. Closing goes through requestClose and may be put off until a later refresh finds the
 * logic idle.
 */
#include "zelburn/gui/FlasherWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "runtime/DebugLog.h"
#include "zelburn/gui/FlasherDialogs.h"

namespace zel {
namespace {

constexpr int kWindowWidth = 600;

QPushButton* modeButton(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(name);
    button->setAutoDefault(false);  // Enter in a field must not start a transfer
    // Starts disabled; refresh enables it when the snapshot allows the action.
    button->setEnabled(false);
    return button;
}

QString fromText(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

FlasherWindow::FlasherWindow(const FlasherSettings& settings, ModuleConnector& connector, QWidget* parent)
    : QDialog(parent),
      jobs_([this](std::function<void()> task) { post(std::move(task)); }),
      logic_(std::make_unique<FlasherLogic>(settings, connector, *this, jobs_)) {
    setWindowTitle(flasher_text::kWindowTitle);
    setWindowIcon(QIcon(QStringLiteral(":/zelburn/zelcor.png")));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    // The controls must exist before refresh below writes to them.
    buildControls();
    // Set before start so that log text produced while connecting is caught. The channel holds a
    // plain pointer to the logic, which the destructor has to detach before deleting it.
    DebugLog::setChannel([logic = logic_.get()](std::string_view text) { logic->appendLog(text); });
    logic_->start();
    refresh();
}

FlasherWindow::~FlasherWindow() {
    // The order matters: first the log channel lets go of the logic, then the logic winds up while
    // this window and jobs_ still exist, and only then is it deleted. The default channel returns
    // last.
    DebugLog::setChannel({});
    logic_->tearDown();
    logic_.reset();
    DebugLog::resetChannel();
}

void FlasherWindow::buildControls() {
    auto* menuBar = new QMenuBar(this);
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QString::fromLatin1(flasher_text::kAboutMenuItem));
    about->setObjectName("about");
    connect(about, &QAction::triggered, this, &FlasherWindow::showAbout);

    manufacturer_ = new QLineEdit(this);
    manufacturer_->setObjectName("manufacturer");
    vendor_ = new QLineEdit(this);
    vendor_->setObjectName("vendor");
    vendor_->setMaximumWidth(70);
    port_ = new QLineEdit(this);
    port_->setObjectName("port");
    port_->setValidator(new QIntValidator(0, 65535, port_));
    port_->setMaximumWidth(70);
    debugLevel_ = new QComboBox(this);
    debugLevel_->setObjectName("debugLevel");
    // Items are added from 0 upwards, so an item's index is the level itself and can be passed to
    // setDebugLevel and setCurrentIndex unchanged.
    for (int level = 0; level <= FlasherLogic::kMaxDebugLevel; ++level) debugLevel_->addItem(QString::number(level));
    // textEdited reports only the user's typing, not setText, so a refresh does not send its own
    // values back to the logic. activated does the same for the level box.
    connect(manufacturer_, &QLineEdit::textEdited, this,
            [this](const QString& text) { logic_->setManufacturer(text.toLocal8Bit().toStdString()); });
    connect(vendor_, &QLineEdit::textEdited, this,
            [this](const QString& text) { logic_->setVendor(text.toLocal8Bit().toStdString()); });
    // An emptied field passes 0, which is what toInt gives for text that is no number.
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { logic_->setPort(text.toInt()); });
    connect(debugLevel_, &QComboBox::activated, this, [this](int index) { logic_->setDebugLevel(index); });

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Manufacturer:"), this), 0, 0);
    fields->addWidget(manufacturer_, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Vendor:"), this), 0, 2);
    fields->addWidget(vendor_, 0, 3);
    fields->addWidget(new QLabel(QStringLiteral("Port (TCP/IP):"), this), 1, 0);
    fields->addWidget(port_, 1, 1, Qt::AlignLeft);
    fields->addWidget(new QLabel(QStringLiteral("Debug level:"), this), 1, 2);
    fields->addWidget(debugLevel_, 1, 3);

    modeGroup_ = new QGroupBox(QString::fromLatin1(flasher_text::kGroupNoModule), this);
    modeGroup_->setObjectName("modeGroup");
    device_ = new QLabel(QString::fromLatin1(flasher_text::kDeviceInitial), modeGroup_);
    device_->setObjectName("device");
    write_ = modeButton("Write HEX", "writeHex", modeGroup_);
    erase_ = modeButton("Erase flash", "eraseFlash", modeGroup_);
    read_ = modeButton("Read", "read", modeGroup_);
    compare_ = modeButton("Compare", "compare", modeGroup_);
    switch_ = modeButton(flasher_text::kSwitchInitial, "switchMode", modeGroup_);
    connect(write_, &QPushButton::clicked, this, [this] { logic_->writeHex(); });
    connect(erase_, &QPushButton::clicked, this, [this] { logic_->eraseFlash(); });
    connect(read_, &QPushButton::clicked, this, [this] { logic_->read(); });
    connect(compare_, &QPushButton::clicked, this, [this] { logic_->compare(); });
    connect(switch_, &QPushButton::clicked, this, [this] { logic_->switchMode(); });
    auto* groupLayout = new QVBoxLayout(modeGroup_);
    groupLayout->setContentsMargins(6, 4, 6, 6);
    groupLayout->setSpacing(4);
    groupLayout->addWidget(device_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {write_, erase_, read_, compare_, switch_}) buttons->addWidget(button);
    groupLayout->addLayout(buttons);
    // The mode-switch button changes its caption: room for the longest one.
    int captionRoom = 0;
    for (const char* caption : {flasher_text::kSwitchInitial, flasher_text::kSwitchToKeyboard, flasher_text::kSwitchToFlasher}) {
        captionRoom = std::max(captionRoom, switch_->fontMetrics().horizontalAdvance(QString::fromLatin1(caption)));
    }
    // Takes the widest caption plus the style's margin on both sides and 8 pixels to spare: a
    // caption of 100 with a margin of 6 gives 120. The buttons beside it then do not shift when
    // the caption changes.
    switch_->setMinimumWidth(captionRoom + 2 * switch_->style()->pixelMetric(QStyle::PM_ButtonMargin) + 8);
    server_ = new QLabel(QString::fromLatin1(flasher_text::kServerOffNoModule), modeGroup_);
    server_->setObjectName("server");
    groupLayout->addWidget(server_);

    status_ = new QLabel(QString::fromLatin1(flasher_text::kStatusInitial), this);
    status_->setObjectName("status");
    status_->setMinimumWidth(180);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setTextVisible(false);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_);
    statusRow->addWidget(progress_, 1);

    log_ = new QPlainTextEdit(this);
    log_->setObjectName("log");
    log_->setReadOnly(true);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(4);
    layout->addLayout(fields);
    layout->addWidget(modeGroup_);
    layout->addLayout(statusRow);
    layout->addWidget(log_, 1);
    layout->addStretch(0);  // takes the room of the hidden log box
    resize(kWindowWidth, FlasherLogic::kHeightWithoutLog);
}

void FlasherWindow::refresh() {
    // Cleared before the snapshot is taken, so a change arriving during this refresh queues
    // another one. Cleared afterwards, a change made just after the snapshot could go unseen.
    refreshQueued_ = false;
    FlasherSnapshot s = logic_->snapshot();
    auto setIfChanged = [](QLineEdit* edit, const std::string& text) {
        // A field with the focus is left alone so that typing is not overwritten; it catches up at
        // a later refresh. The comparison avoids resetting the cursor for equal text.
        if (!edit->hasFocus() && edit->text() != fromText(text)) edit->setText(fromText(text));
    };
    setIfChanged(manufacturer_, s.manufacturer);
    setIfChanged(vendor_, s.vendor);
    setIfChanged(port_, std::to_string(s.port));
    for (QLineEdit* edit : {manufacturer_, vendor_, port_}) edit->setEnabled(s.settingsEditable);
    debugLevel_->setCurrentIndex(s.debugLevel);
    device_->setText(fromText(s.device));
    modeGroup_->setTitle(fromText(s.groupCaption));
    write_->setEnabled(s.writeEnabled);
    erase_->setEnabled(s.eraseEnabled);
    read_->setEnabled(s.readEnabled);
    compare_->setEnabled(s.compareEnabled);
    switch_->setEnabled(s.switchEnabled);
    switch_->setText(fromText(s.switchCaption));
    status_->setText(fromText(s.statusText));
    server_->setText(fromText(s.serverText));
    // A range of 0 to 0 would turn the bar into Qt's busy animation, hence a maximum of at least
    // 1. The value is clamped because QProgressBar ignores one outside its range: 120 of 100 shows
    // as 100.
    progress_->setRange(0, std::max(s.progressMaximum, 1));
    progress_->setValue(std::clamp(s.progressValue, 0, std::max(s.progressMaximum, 1)));
    // Compares with the raw text last shown, not the widget's content, which has other line ends.
    // Rewriting only on a change keeps the user's scroll position and selection between other
    // refreshes.
    if (s.log != shownLog_) {
        shownLog_ = s.log;
        log_->setPlainText(displayText(s.log));
        log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
    }
    bool showLog = s.debugLevel != 0;
    log_->setVisible(showLog);
    if (height() != s.windowHeight) {
        // The height follows the snapshot and cannot be dragged by the user; the width stays free.
        setFixedHeight(s.windowHeight);
    }
    if (closeWhenIdle_ && !s.busy) {
        closeWhenIdle_ = false;
        // Calls the base class directly, since the close was already granted and mayCloseNow need
        // not be asked again. The flag is cleared first so this happens once.
        QDialog::reject();
    }
}

void FlasherWindow::stateChanged() {
    // Only the caller that turns the flag from false to true queues a refresh. A burst of progress
    // reports thus costs one refresh, which reads the newest state when it runs.
    if (refreshQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void FlasherWindow::post(std::function<void()> task) {
    // The task is queued even when posted from the window's own thread, so it never runs inside
    // the caller.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

bool FlasherWindow::mayCloseNow() {
    switch (logic_->requestClose()) {
        case FlasherLogic::CloseAnswer::Now: return true;
        // Refuses for now and leaves the closing to refresh, once the snapshot is no longer busy.
        case FlasherLogic::CloseAnswer::WhenIdle: closeWhenIdle_ = true; return false;
        case FlasherLogic::CloseAnswer::Refused: return false;
    }
    return false;
}

void FlasherWindow::reject() {
    // Esc ends up here, so it obeys the same rule as the close box.
    if (mayCloseNow()) QDialog::reject();
}

void FlasherWindow::closeEvent(QCloseEvent* event) {
    if (!mayCloseNow()) {
        event->ignore();
        return;
    }
    // For a visible dialog the base class calls reject, which asks mayCloseNow again; requestClose
    // therefore has to bear being asked twice for one close.
    QDialog::closeEvent(event);
}

void FlasherWindow::showAbout() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About zelburn"));
    box.setIconPixmap(windowIcon().pixmap(48, 48));
    box.setText(QString::fromLatin1(flasher_text::kAboutLine));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void FlasherWindow::showMessage(const std::string& text) {
    QMessageBox box(this);
    box.setWindowTitle(flasher_text::kWindowTitle);
    box.setText(fromText(text));
    box.setStandardButtons(QMessageBox::Ok);
    // exec runs an event loop of its own: the caller waits, yet queued refreshes and posted tasks
    // still run while the box is open.
    box.exec();
}

bool FlasherWindow::confirm(const std::string& question) {
    QMessageBox box(QMessageBox::Question, flasher_text::kWindowTitle, fromText(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    // An answer other than Yes counts as a refusal.
    return box.exec() == QMessageBox::Yes;
}

bool FlasherWindow::askWriteAboveLimit() { return WriteEepromDialog::ask(this); }

std::optional<MemoryType> FlasherWindow::askEepromType() { return EepromTypeDialog::ask(this); }

std::optional<std::string> FlasherWindow::askOpenFile() { return askHexFileToOpen(this); }

std::optional<std::string> FlasherWindow::askSaveFile(const std::string& initialName) {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), fromText(initialName),
                                                QStringLiteral("Hex files (*.hex)"));
    // An empty path means the user cancelled.
    if (path.isEmpty()) return std::nullopt;
    return path.toLocal8Bit().toStdString();
}

std::optional<AddressRangeText> FlasherWindow::askRange(const AddressRangeText& initial) {
    return RangeDialog::ask(initial, this);
}

std::optional<CompareChoice> FlasherWindow::askCompare(const CompareChoice& initial) {
    return CompareDialog::ask(initial, this);
}

void FlasherWindow::showResults(const std::string& text) {
    ResultsDialog dialog(text, this);
    dialog.exec();
}

void FlasherWindow::setWaitCursor(bool on) {
    // Qt stacks override cursors, so set and restore must pair up. Without this check, two calls
    // with true and one with false would leave the wait cursor on.
    if (on == waitCursor_) return;
    waitCursor_ = on;
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace zel
