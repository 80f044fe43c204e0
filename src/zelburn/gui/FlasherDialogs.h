#pragma once

#include <QDialog>
#include <optional>

#include "zelburn/DialogModels.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zel {

// The open-file dialog for HEX files; nothing on Cancel.
std::optional<std::string> askHexFileToOpen(QWidget* parent);

// "Read ...": the From and to address fields.
class RangeDialog final : public QDialog {
    Q_OBJECT
public:
    RangeDialog(const AddressRangeText& initial, QWidget* parent = nullptr);
    AddressRangeText range() const;
    static std::optional<AddressRangeText> ask(const AddressRangeText& initial, QWidget* parent);

private:
    QLineEdit* from_;
    QLineEdit* to_;
};

// "Choose eprom type": exactly one of "Internal" and "External" is checked.
class EepromTypeDialog final : public QDialog {
    Q_OBJECT
public:
    explicit EepromTypeDialog(QWidget* parent = nullptr);
    MemoryType result() const { return choice_.result(); }
    static std::optional<MemoryType> ask(QWidget* parent);

private:
    void showChoice();

    EepromTypeChoice choice_;
    QCheckBox* internal_;
    QCheckBox* external_;
};

// "Write eprom ...": Yes means no limit.
class WriteEepromDialog final : public QDialog {
    Q_OBJECT
public:
    explicit WriteEepromDialog(QWidget* parent = nullptr);
    static bool ask(QWidget* parent);
};

// "Compare ...": the range (read-only), file 1 or "From controller", file 2 and the dump switch.
class CompareDialog final : public QDialog {
    Q_OBJECT
public:
    CompareDialog(const CompareChoice& initial, QWidget* parent = nullptr);
    CompareChoice choice();
    static std::optional<CompareChoice> ask(const CompareChoice& initial, QWidget* parent);

private:
    void readFields();
    void showFields();

    CompareChoice choice_;
    QLineEdit* from_;
    QLineEdit* to_;
    QLineEdit* file1_;
    QPushButton* browse1_;
    QCheckBox* fromController_;
    QLineEdit* file2_;
    QCheckBox* dump_;
};

// "Results": the compare's text, read-only; closed with its close box or Esc.
class ResultsDialog final : public QDialog {
    Q_OBJECT
public:
    ResultsDialog(const std::string& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QPlainTextEdit* text_;
};

// The window's texts keep CR LF line ends; the widgets want LF.
QString displayText(const std::string& text);

}  // namespace zel
