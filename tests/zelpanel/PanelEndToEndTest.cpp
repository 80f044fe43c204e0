// The panel against the real server: zelsim and zelhost run as processes, the
// panel's window (offscreen) and its plain connection talk to zelhost over TCP,
// and the model's control socket shows what reached the module.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

#include <csignal>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "zelhost/HostTestSupport.h"
#include "zelpanel/LcdView.h"
#include "zelpanel/LineQueue.h"
#include "zelpanel/ModuleView.h"
#include "zelpanel/PanelConnection.h"
#include "zelpanel/PanelWindow.h"
#include "support/qt/WidgetDriving.h"
#include "zelpanel/PresetDialog.h"
#include "zelpanel/PresetScreens.h"

using zel::PanelWindow;
using zel::PresetBank;
using zel::PresetDialog;
using zel::test::child;
using zel::test::clickBox;
using zel::test::clickButton;
using zel::test::typeInto;
using zel::PresetScreens;
using zel::test::HostProcess;
using zel::test::ModelProcess;

namespace {

// The panel's connection without its window: the reader's lines are collected
// here and waited for on the test's thread.
class ConnectionProbe {
public:
    // The callback uses mutex_, wakeUps_ and changed_, so these are declared before queue_ and
    // outlive it. connection_ comes last and is therefore destroyed first, while the queue it was
    // given still exists.
    ConnectionProbe()
        : queue_([this] {
              std::lock_guard<std::mutex> hold(mutex_);
              ++wakeUps_;
              changed_.notify_all();
          }),
          connection_(queue_) {}

    zel::PanelConnection& connection() { return connection_; }

    // The next line that starts with `prefix`, skipping the others; "" after
    // the limit. Lines after it stay for the next wait.
    std::string waitForLine(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        // One deadline covers the whole call, so a stream of lines that do not match cannot
        // prolong the wait.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The count must be read before the drain. Say it is 4 and a line arrives just after
            // the drain, raising it to 5: the wait below sees 5 != 4 and loops at once. Read after
            // the drain, the count could already include that line, and the wait would sleep
            // although the line is there. A wake-up for a line already drained costs only one
            // empty pass.
            std::size_t seen = wakeUpCount();
            queue_.drain([this](const std::string& line) { pending_.push_back(line); });
            while (!pending_.empty()) {
                std::string line = pending_.front();
                pending_.pop_front();
                // With start position 0, rfind can match only at the beginning, so this is a
                // prefix test that does not search the rest of the line.
                if (line.rfind(prefix, 0) == 0) return line;
            }
            // A line queued after the drain counts its wake-up after it is queued.
            std::unique_lock<std::mutex> hold(mutex_);
            if (!changed_.wait_until(hold, deadline, [&] { return wakeUps_ != seen; })) return "";
        }
    }

private:
    std::size_t wakeUpCount() {
        std::lock_guard<std::mutex> hold(mutex_);
        return wakeUps_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t wakeUps_ = 0;
    // Needs no lock, unlike wakeUps_: only waitForLine touches it, and that runs on the test's
    // thread.
    std::deque<std::string> pending_;
    zel::LineQueue queue_;
    zel::PanelConnection connection_;
};

// One row of the model's "state" reply: {"mode":...,"rows":["row 0","row 1"],...}.
// The rows hold plain text in these tests, so no escapes need reading.
QString modelRow(ModelProcess& model, int row) {
    // Asks the model afresh on each call, so QTRY_COMPARE around modelRow repeats the question
    // until the row has changed.
    std::string state = model.control("state");
    auto rows = state.find("\"rows\":[\"");
    // The whole reply becomes the result, so the failing comparison prints what the model really
    // said.
    if (rows == std::string::npos) return QStringLiteral("<no rows in %1>").arg(QString::fromStdString(state));
    // The searched text is 9 characters long, so `begin` is the first character of row 0. For row
    // 1 the 3 characters "," between the rows are skipped as well: in "rows":["abc","def"] that
    // leads from 'a' to 'd', and the next quote ends the row.
    std::size_t begin = rows + 9;
    if (row == 1) begin = state.find("\",\"", begin) + 3;
    std::size_t end = state.find('"', begin);
    return QString::fromLatin1(state.substr(begin, end - begin).c_str());
}

// A bank whose every field differs from the initial values, with a disabled
// and a full-time screen, the largest next screen and repeat, full 20-character
// lines and lines with inner and trailing blanks.
void fillBank(PresetScreens& bank, const std::string& tag) {
    auto& a = bank.screen(0);
    a.minutes = "05";
    a.seconds = "30";
    a.line1 = tag + " welcome";
    a.line2 = "  two  blanks  ";
    a.backlight = true;
    a.f1 = a.f3 = a.f5 = true;
    a.nextScreen = 2;
    a.repeat = 1;
    auto& b = bank.screen(1);
    b.fullTime = true;
    b.line1 = "12345678901234567890";
    b.line2 = "ABCDEFGHIJKLMNOPQRST";
    b.nav = b.f2 = b.f4 = true;
    b.nextScreen = 10;
    // 255 is the largest value that fits the two hexadecimal digits a repeat gets in the line.
    b.repeat = 255;
    auto& c = bank.screen(2);
    c.disable = true;
    c.line1 = "disabled";
    auto& d = bank.screen(3);
    d.minutes = "59";
    d.seconds = "59";
    d.line2 = "bottom only";
    d.nextScreen = 4;
    d.repeat = 16;
    auto& e = bank.screen(4);
    e.minutes = "00";
    e.seconds = "01";
    e.line1 = "last";
    e.backlight = true;
}

}  // namespace

class PanelEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendLine2ChangesTheModelsSecondRow();
    void pictureShowsTheTextAnotherClientWrote();
    void keysAndInfraredOfTheModelAppearInTheLists();
    void splashEditorWritesABankThatReadsBackIdentical();
    void bothBanksRoundTripThroughThePlainConnection();

private:
    zel::test::IsolatedSettings settings_;
    std::unique_ptr<ModelProcess> model_;
    std::unique_ptr<HostProcess> host_;
    std::uint16_t port_ = 0;
    std::unique_ptr<PanelWindow> window_;
};

void PanelEndToEnd::init() {
    // Runs before each test, so every test has its own pair of processes and none sees text or
    // banks written by another.
    model_ = std::make_unique<ModelProcess>();
    QCOMPARE(QString::fromStdString(model_->failure()), QString());
    host_ = HostProcess::plainService(model_->root());
    port_ = host_->waitForPort();
    // Port 0 means the server never got as far as listening; its output then explains the failure.
    QVERIFY2(port_ != 0, host_->process().output().c_str());
    window_ = std::make_unique<PanelWindow>();
    window_->show();
    QVERIFY(window_->connectTo(QStringLiteral("localhost"), port_));
    // The server greets with its picture of the module: the start-up screen.
    QTRY_COMPARE(child<QLineEdit>(window_.get(), "line1Edit")->text(), QStringLiteral("    ZEL-COR-2x20    "));
}

void PanelEndToEnd::cleanup() {
    // Taken down in reverse order of dependence: the window is a client of the host, and the host
    // was started on the model's root.
    window_.reset();
    // host_ is still null if init stopped at the model's failure check.
    if (host_) {
        host_->process().signal(SIGTERM);
        host_->process().wait();
    }
    host_.reset();
    model_.reset();
}

void PanelEndToEnd::sendLine2ChangesTheModelsSecondRow() {
    PanelWindow* w = window_.get();
    QCOMPARE(modelRow(*model_, 1), QStringLiteral("   orvant.example   "));
    // Exactly 20 characters, so nothing of the old row can remain.
    typeInto(w, "line2Edit", QStringLiteral("Hello  panel, row 2!"));
    clickButton(w, "sendLine2");
    QTRY_COMPARE(modelRow(*model_, 1), QStringLiteral("Hello  panel, row 2!"));
    QCOMPARE(modelRow(*model_, 0), QStringLiteral("    ZEL-COR-2x20    "));

    // A shorter text overwrites the start of the row only; the server's
    // announcement puts the whole row back into the edit.
    typeInto(w, "line1Edit", QStringLiteral("Top row"));
    clickButton(w, "sendLine1");
    // "Top row" covers columns 0 to 6, which held four blanks and "ZEL"; "-COR-2x20" and the
    // blanks after it stay.
    QTRY_COMPARE(modelRow(*model_, 0), QStringLiteral("Top row-COR-2x20    "));
    QTRY_COMPARE(child<QLineEdit>(w, "line1Edit")->text(), QStringLiteral("Top row-COR-2x20    "));
    QCOMPARE(modelRow(*model_, 1), QStringLiteral("Hello  panel, row 2!"));
}

// The row as the picture draws it, read back through the character generator.
QString pictureRow(const zel::LcdView* view, int row) {
    QString text;
    for (int column = 0; column < zel::LcdScreen::kColumns; ++column) {
        QChar shown('?');
        for (int code = 0x20; code <= 0x7E; ++code) {
            zel::GlyphRows glyph = zel::glyphRows(static_cast<std::uint8_t>(code), {});
            bool same = true;
            for (int dot = 0; dot < zel::kGlyphRows * zel::kGlyphColumns; ++dot) {
                // One counter walks all the dots row by row: with five dots to a row, dot 7 is row
                // 1, column 2.
                int dotRow = dot / zel::kGlyphColumns;
                int dotColumn = dot % zel::kGlyphColumns;
                same = same && view->dotShown(row, column, dotRow, dotColumn) == zel::dotLit(glyph, dotRow, dotColumn);
            }
            if (same) shown = QChar(code);
        }
        text += shown;
    }
    return text;
}

void PanelEndToEnd::pictureShowsTheTextAnotherClientWrote() {
    const zel::LcdView* view = window_->moduleView()->display();
    QCOMPARE(pictureRow(view, 0), QStringLiteral("    ZEL-COR-2x20    "));
    QVERIFY(view->look().backlight);
    // A second client, so the window can learn of these changes only from the server's
    // announcements.
    ConnectionProbe other;
    other.connection().open("127.0.0.1", port_);
    QVERIFY(other.connection().isConnected());
    QVERIFY(other.connection().start());
    other.connection().sendLine("set text 0 1 Written by another!");
    other.connection().sendLine("set blight 0");
    // The text has 19 characters; the blank at the end is the last column of the old row, which
    // was blank already.
    QTRY_COMPARE(pictureRow(view, 1), QStringLiteral("Written by another! "));
    QCOMPARE(modelRow(*model_, 1), QStringLiteral("Written by another! "));
    QTRY_VERIFY(!view->look().backlight);
    QCOMPARE(pictureRow(view, 0), QStringLiteral("    ZEL-COR-2x20    "));
}

void PanelEndToEnd::keysAndInfraredOfTheModelAppearInTheLists() {
    auto* keys = child<QListWidget>(window_.get(), "keyList");
    auto* codes = child<QListWidget>(window_.get(), "irList");
    QCOMPARE(keys->count(), 0);
    QCOMPARE(model_->control("key 1F 20"), std::string("ok"));
    // The count is waited for before item(0) is used, because item() returns null for a row that
    // does not exist yet. If the wait fails, the macro leaves the test before the pointer is
    // followed.
    QTRY_COMPARE(keys->count(), 1);
    QCOMPARE(keys->item(0)->text(), QStringLiteral("1F 20"));
    QCOMPARE(model_->control("key 05 A0"), std::string("ok"));
    QTRY_COMPARE(keys->count(), 2);
    QCOMPARE(keys->item(1)->text(), QStringLiteral("05 A0"));
    QCOMPARE(window_->state().keyEntries().back(), std::string("05 A0"));

    QCOMPARE(model_->control("ir 10 20 FF"), std::string("ok"));
    QTRY_COMPARE(codes->count(), 1);
    // The number in brackets is how many bytes the code has, here three.
    QCOMPARE(codes->item(0)->text(), QStringLiteral("[03] 10 20 FF"));
    QCOMPARE(keys->count(), 2);
}

void PanelEndToEnd::splashEditorWritesABankThatReadsBackIdentical() {
    PanelWindow* w = window_.get();
    clickButton(w, "splashInternal");
    PresetDialog* editor = w->presetEditor(PresetBank::Internal);
    QVERIFY(editor != nullptr);
    // The model's EEPROM starts erased: every screen reads as full time.
    QTRY_VERIFY(child<QCheckBox>(editor, "fullTime4")->isChecked());

    for (int k = 0; k < PresetScreens::kScreens; ++k) {
        // clickBox toggles, so only a ticked box is clicked.
        if (child<QCheckBox>(editor, QStringLiteral("fullTime%1").arg(k))->isChecked()) {
            clickBox(editor, QStringLiteral("fullTime%1").arg(k));
        }
        typeInto(editor, QStringLiteral("minutes%1").arg(k), QStringLiteral("0%1").arg(k + 1));
        typeInto(editor, QStringLiteral("seconds%1").arg(k), QStringLiteral("%1").arg(10 * k + 5));
        typeInto(editor, QStringLiteral("line1_%1").arg(k), QStringLiteral("Screen %1 top").arg(k + 1));
        typeInto(editor, QStringLiteral("line2_%1").arg(k), QStringLiteral(" bottom  %1").arg(k + 1));
        // Next screens become 2, 3, 4, 5, 0 and repeats 0, 60, 120, 180, 240. As the values differ
        // from screen to screen, a mix-up between screens would show.
        typeInto(editor, QStringLiteral("nextScreen%1").arg(k), QString::number((k + 2) % 6));
        typeInto(editor, QStringLiteral("repeat%1").arg(k), QString::number(k * 60));
    }
    clickBox(editor, "disable1");
    clickBox(editor, "fullTime3");
    // The erased bank showed every flag set: the screens get a few of them only.
    const QStringList flagBoxes = {"backlight%1", "f1_%1", "f2_%1", "f3_%1", "f4_%1", "f5_%1", "nav%1"};
    const QStringList wanted = {"backlight0", "f5_0", "nav2", "f1_4", "f4_4"};
    for (int k = 0; k < PresetScreens::kScreens; ++k) {
        for (const QString& pattern : flagBoxes) {
            QString name = pattern.arg(k);
            // Clicks just the boxes whose state differs from the wanted one, so flags left from
            // the erased bank are cleared as well as the few wanted ones kept.
            if (child<QCheckBox>(editor, name)->isChecked() != wanted.contains(name)) clickBox(editor, name);
        }
    }

    std::string written;
    // The text is taken while the dialog is finishing, since the window gives up the editor
    // afterwards and the pointer must not be used then.
    connect(editor, &QDialog::finished, this, [&written, editor] { written = editor->setLine(); });
    clickButton(editor, "downloadButton");
    QTRY_VERIFY(w->presetEditor(PresetBank::Internal) == nullptr);
    // "set inte " has 9 characters. A screen takes 57: five two-digit fields and two rows of 20,
    // each with its bar. Five screens less the final bar give 9 + 285 - 1 = 293.
    QCOMPARE(written.size(), std::size_t{293});
    // Screen 0 reads: minutes 01, seconds 05, next screen 02, repeat 00, flags a0 for backlight
    // and F5, then both rows padded to 20. Screen 1 is disabled, so its typed 02 and 15 go out as
    // 00 and 00, followed by next screen 03, repeat 3c (60) and no flags.
    QVERIFY2(written.rfind("set inte 01|05|02|00|a0|Screen 1 top        | bottom  1          |00|00|03|3c|00|", 0) == 0,
             written.c_str());

    // A new editor asks for the bank again and shows what the module now holds.
    clickButton(w, "splashInternal");
    PresetDialog* again = w->presetEditor(PresetBank::Internal);
    QVERIFY(again != nullptr);
    // The erased bank cannot show this text, so its arrival proves that the new reply has been
    // applied.
    QTRY_COMPARE(child<QLineEdit>(again, "line1_4")->text(), QStringLiteral("Screen 5 top"));
    QCOMPARE(child<QLineEdit>(again, "line2_0")->text(), QStringLiteral(" bottom  1"));
    QVERIFY(child<QCheckBox>(again, "disable1")->isChecked());
    QVERIFY(child<QCheckBox>(again, "fullTime3")->isChecked());
    QVERIFY(!child<QCheckBox>(again, "fullTime0")->isChecked());
    QCOMPARE(child<QLineEdit>(again, "seconds2")->text(), QStringLiteral("25"));
    QCOMPARE(child<QLineEdit>(again, "repeat4")->text(), QStringLiteral("240"));
    QVERIFY(child<QCheckBox>(again, "nav2")->isChecked());
    QVERIFY(child<QCheckBox>(again, "f4_4")->isChecked());
    // This flag was set in the erased bank and cleared by the test, so it shows that clearing
    // reaches the module too.
    QVERIFY(!child<QCheckBox>(again, "backlight4")->isChecked());
    QVERIFY(child<QLabel>(again, "replyNote")->text().isEmpty());

    std::string readBack;
    connect(again, &QDialog::finished, this, [&readBack, again] { readBack = again->setLine(); });
    clickButton(again, "downloadButton");
    QTRY_VERIFY(w->presetEditor(PresetBank::Internal) == nullptr);
    QCOMPARE(QString::fromLatin1(readBack.c_str()), QString::fromLatin1(written.c_str()));
}

void PanelEndToEnd::bothBanksRoundTripThroughThePlainConnection() {
    ConnectionProbe probe;
    probe.connection().open("127.0.0.1", port_);
    QVERIFY(probe.connection().isConnected());
    QVERIFY(probe.connection().start());
    // The greeting's second row; waiting for it also discards the greeting lines before it.
    QCOMPARE(QString::fromStdString(probe.waitForLine("set text 0 1 ")),
             QStringLiteral("set text 0 1    orvant.example   "));

    for (PresetBank bank : {PresetBank::Internal, PresetBank::External}) {
        PresetScreens written(bank);
        // The bank's keyword becomes part of the first line, so an answer from the wrong bank
        // could not pass.
        fillBank(written, zel::presetKeyword(bank));
        written.prepareDownload();
        // The values sit at their limits, such as 59:59 and repeat 255, and none may be reported
        // as out of range.
        QVERIFY(!written.checkRanges());
        std::string setLine = written.setLine();
        QCOMPARE(setLine.size(), std::size_t{293});
        probe.connection().sendLine(setLine);
        // Sent after the set line on the same connection, so the reply has to show the bank just
        // written. Announcements arriving in between are skipped by waitForLine.
        probe.connection().sendLine(written.requestLine());

        std::string reply = probe.waitForLine("get " + zel::presetKeyword(bank) + " ");
        QCOMPARE(reply.size(), PresetScreens::kReplyLength);
        PresetScreens readBack(bank);
        QCOMPARE(readBack.applyReply(reply), PresetScreens::kScreens);
        // As "Download to HID" would send them again.
        readBack.prepareDownload();
        QCOMPARE(QString::fromLatin1(readBack.setLine().c_str()), QString::fromLatin1(setLine.c_str()));
        // Equal lines alone could hide a field that is lost in both directions, so the fields are
        // compared one by one too.
        for (int k = 0; k < PresetScreens::kScreens; ++k) {
            const zel::PresetScreen& sent = written.screen(k);
            const zel::PresetScreen& got = readBack.screen(k);
            QCOMPARE(got.disable, sent.disable);
            QCOMPARE(got.fullTime, sent.fullTime);
            QCOMPARE(got.flags(), sent.flags());
            QCOMPARE(got.nextScreen, sent.nextScreen);
            QCOMPARE(got.repeat, sent.repeat);
            // Trailing blanks are the padding of the row: the reply drops them.
            auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
            // For an empty or all-blank line find_last_not_of gives npos, and npos + 1 is 0, so
            // everything is erased. "  two  blanks  " keeps its leading and inner blanks.
            QCOMPARE(got.line1, trimmed(sent.line1));
            QCOMPARE(got.line2, trimmed(sent.line2));
            // Full-time and disabled screens have no time of their own to bring back, so theirs is
            // not compared.
            if (sent.timeEditable()) {
                QCOMPARE(got.minutes, sent.minutes);
                QCOMPARE(got.seconds, sent.seconds);
            }
        }
    }
}

QTEST_MAIN(PanelEndToEnd)
#include "PanelEndToEndTest.moc"
