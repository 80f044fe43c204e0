/*
 * Small modal dialogs that collect input for the flasher window or show it a text. The static ask
 * functions build a dialog on the stack, run it with exec, and read its answer before it is
 * destroyed; an ending other than Accepted yields nothing, or false for the yes/no question. The
 * EEPROM type and compare dialogs keep their state in a choice object and redraw the widgets from
 * it after a click, so the rules about which boxes go together stay out of the widget code.
 */
#include "zelburn/gui/FlasherDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "zelburn/FlasherTexts.h"

namespace zel {
namespace {

QDialogButtonBox* okCancelButtons(QDialog* dialog) {
    // The dialog owns the button box as its parent, so callers need not delete it.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLineEdit* namedEdit(const QString& text, const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    // The object name lets the field be found with findChild, as the member pointers are private.
    edit->setObjectName(name);
    return edit;
}

std::string toText(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

QString displayText(const std::string& text) {
    // Passing the size keeps text after an embedded zero byte, which a plain C string conversion
    // would cut off.
    QString shown = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

std::optional<std::string> askHexFileToOpen(QWidget* parent) {
    QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), QString(),
                                                QStringLiteral("Hex files (*.hex)"));
    // Qt reports a cancelled file dialog as an empty path.
    if (path.isEmpty()) return std::nullopt;
    return toText(path);
}

RangeDialog::RangeDialog(const AddressRangeText& initial, QWidget* parent) : QDialog(parent) {
    setWindowTitle(flasher_text::kRangeCaption);
    from_ = namedEdit(QString::fromStdString(initial.from), "from", this);
    to_ = namedEdit(QString::fromStdString(initial.to), "to", this);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("From"), from_);
    form->addRow(QStringLiteral("to"), to_);
    form->addRow(okCancelButtons(this));
}

// Returns the two texts as typed; neither is checked here to be an address or to be in order.
AddressRangeText RangeDialog::range() const { return {toText(from_->text()), toText(to_->text())}; }

std::optional<AddressRangeText> RangeDialog::ask(const AddressRangeText& initial, QWidget* parent) {
    RangeDialog dialog(initial, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.range();
}

EepromTypeDialog::EepromTypeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(flasher_text::kEepromTypeCaption);
    internal_ = new QCheckBox(QStringLiteral("Internal"), this);
    internal_->setObjectName("internal");
    external_ = new QCheckBox(QStringLiteral("External"), this);
    external_->setObjectName("external");
    // clicked is emitted for the user's clicks but not by setChecked, so showChoice can set both
    // boxes without calling back into here. Qt has already flipped the clicked box at this point;
    // showChoice replaces that with what choice_ says.
    connect(internal_, &QCheckBox::clicked, this, [this] {
        choice_.clickInternal();
        showChoice();
    });
    connect(external_, &QCheckBox::clicked, this, [this] {
        choice_.clickExternal();
        showChoice();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(internal_);
    layout->addWidget(external_);
    layout->addWidget(okCancelButtons(this));
    // Brings the new, still unchecked boxes in line with the starting state of choice_.
    showChoice();
}

void EepromTypeDialog::showChoice() {
    internal_->setChecked(choice_.internalChecked());
    external_->setChecked(choice_.externalChecked());
}

std::optional<MemoryType> EepromTypeDialog::ask(QWidget* parent) {
    EepromTypeDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.result();
}

WriteEepromDialog::WriteEepromDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(flasher_text::kWriteEepromCaption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(flasher_text::kWriteEepromQuestion, this));
    auto* buttons = new QDialogButtonBox(this);
    // The roles tie these buttons to the accepted and rejected signals connected below; a button
    // without such a role would not end the dialog.
    buttons->addButton(QStringLiteral("Yes"), QDialogButtonBox::AcceptRole)->setObjectName("yes");
    buttons->addButton(QStringLiteral("No"), QDialogButtonBox::RejectRole)->setObjectName("no");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool WriteEepromDialog::ask(QWidget* parent) {
    WriteEepromDialog dialog(parent);
    // Closing the dialog with Esc rejects it and so counts as No.
    return dialog.exec() == QDialog::Accepted;
}

// The fields are created empty and filled by showFields at the end, so initial reaches the widgets
// by the same path as later changes.
CompareDialog::CompareDialog(const CompareChoice& initial, QWidget* parent) : QDialog(parent), choice_(initial) {
    setWindowTitle(flasher_text::kCompareCaption);
    from_ = namedEdit({}, "from", this);
    from_->setReadOnly(true);
    to_ = namedEdit({}, "to", this);
    to_->setReadOnly(true);
    file1_ = namedEdit({}, "file1", this);
    browse1_ = new QPushButton(QStringLiteral("..."), this);
    browse1_->setObjectName("browse1");
    fromController_ = new QCheckBox(flasher_text::kFromControllerLabel, this);
    fromController_->setObjectName("fromController");
    file2_ = namedEdit({}, "file2", this);
    auto* browse2 = new QPushButton(QStringLiteral("..."), this);
    browse2->setObjectName("browse2");
    dump_ = new QCheckBox(flasher_text::kDumpLabel, this);
    dump_->setObjectName("dump");

    connect(fromController_, &QCheckBox::clicked, this, [this](bool checked) {
        // The typed texts must be read into choice_ before it changes. Without this, showFields
        // would write the old file names back over what the user has just entered.
        readFields();
        choice_.setFromController(checked);
        showFields();
    });
    // The member pointer selects which file name to replace, so both browse buttons share this
    // code. The button handlers keep copies of the lambda, because the local variable is gone once
    // the constructor returns. On Cancel the file name stays as typed.
    auto browse = [this](std::string CompareChoice::*file) {
        readFields();
        if (std::optional<std::string> path = askHexFileToOpen(this)) choice_.*file = *path;
        showFields();
    };
    connect(browse1_, &QPushButton::clicked, this, [browse] { browse(&CompareChoice::file1); });
    connect(browse2, &QPushButton::clicked, this, [browse] { browse(&CompareChoice::file2); });

    // Five columns: labels in 0 and 2, fields in 1 and 3, browse buttons in 4. The file fields
    // start at column 1 and span three, which makes them end level with the "to" field.
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("From"), this), 0, 0);
    grid->addWidget(from_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("to"), this), 0, 2);
    grid->addWidget(to_, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("File 1:"), this), 1, 0);
    grid->addWidget(file1_, 1, 1, 1, 3);
    grid->addWidget(browse1_, 1, 4);
    grid->addWidget(fromController_, 2, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("File 2:"), this), 3, 0);
    grid->addWidget(file2_, 3, 1, 1, 3);
    grid->addWidget(browse2, 3, 4);
    grid->addWidget(dump_, 4, 1, 1, 3);
    grid->addWidget(okCancelButtons(this), 5, 0, 1, 5);
    setMinimumWidth(420);
    showFields();
}

// Copies only what the user can change directly. The range is read-only, and the controller box
// goes through setFromController at the click, so neither is read back here.
void CompareDialog::readFields() {
    choice_.file1 = toText(file1_->text());
    choice_.file2 = toText(file2_->text());
    choice_.dump = dump_->isChecked();
}

void CompareDialog::showFields() {
    from_->setText(QString::fromStdString(choice_.from));
    to_->setText(QString::fromStdString(choice_.to));
    file1_->setText(QString::fromLocal8Bit(choice_.file1.c_str()));
    // File 1 and its browse button are enabled together, so a file cannot be picked while the
    // field itself is locked.
    file1_->setEnabled(choice_.file1Editable());
    browse1_->setEnabled(choice_.file1Editable());
    fromController_->setChecked(choice_.fromController());
    file2_->setText(QString::fromLocal8Bit(choice_.file2.c_str()));
    dump_->setChecked(choice_.dump);
}

CompareChoice CompareDialog::choice() {
    // Texts typed since the last click exist only in the widgets, so they are fetched before
    // choice_ is returned. This is why the method is not const.
    readFields();
    return choice_;
}

std::optional<CompareChoice> CompareDialog::ask(const CompareChoice& initial, QWidget* parent) {
    CompareDialog dialog(initial, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.choice();
}

ResultsDialog::ResultsDialog(const std::string& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(flasher_text::kResultsCaption);
    text_ = new QPlainTextEdit(displayText(text), this);
    text_->setObjectName("results");
    text_->setReadOnly(true);
    // A fixed-width font keeps columns in the text aligned.
    text_->setFont(QFont(QStringLiteral("monospace")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    resize(360, 300);
}

// Line ends come back as LF even where the constructor was given CR LF, since displayText has
// converted them.
QString ResultsDialog::text() const { return text_->toPlainText(); }

}  // namespace zel
