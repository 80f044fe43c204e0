// The panel's widgets against a small line server: clicks put lines on the
// wire, lines from the server move the widgets. Runs on the offscreen platform.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

#include <memory>

#include "zelpanel/AboutDialog.h"
#include "zelpanel/ConnectDialog.h"
#include "zelpanel/ContrastSlider.h"
#include "support/LineClient.h"
#include "support/qt/WidgetDriving.h"
#include "zelpanel/ConnectedPanel.h"
#include "zelpanel/PresetDialog.h"
#include "zelpanel/RelayDialog.h"

using zel::PanelWindow;
using zel::PresetBank;
using zel::PresetDialog;
using zel::test::child;
using zel::test::clickBox;
using zel::test::clickButton;
using zel::test::ConnectedPanel;
using zel::test::MessageBoxAnswer;
using zel::test::typeInto;
using zel::test::LineServer;

// Sent lines are collected in order and each test has to take its own. To show that an action sent
// nothing, a test clicks "Clear" afterwards and expects "set clear" as the next line; anything
// sent before would turn up in its place.
class PanelWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { panel_.reset(); }

    void startsWithTheInitialControls();
    void followsTheServersLines();
    void clicksSendOneLineEach();
    void ledBoxesSendTheHiddenBitsBack();
    void contrastSendsOnMouseReleaseOnly();
    void fontEditorSendsTheGlyph();
    void listsKeepTheSevenNewestEvents();
    void splashEditorReadsTheReplyAndSendsTheBank();
    void splashEditorCancelSendsNothing();
    void relayDialogSendsItsLines();
    void droppedConnectionEndsEverything();
    void flasherModeEndsTheWindow();
    void failedConnectIsReported();
    void startAsksForHostAndPort();
    void aboutBoxShowsTheVersion();

private:
    // The next lines on the wire are these, and no more have come yet.
    void expectLines(const QStringList& expected) {
        // A failing QCOMPARE returns from this helper only. The test is marked as failed, but its
        // function runs on with the lines after the call.
        QCOMPARE(panel_->takeLines(static_cast<int>(expected.size())), expected);
    }

    zel::test::IsolatedSettings settings_;
    // Declared last and so destroyed first, before the settings it was created under.
    std::unique_ptr<ConnectedPanel> panel_;
};

void PanelWindowTest::init() {
    // A new panel for each test, so no widget state or unread line carries over from the test
    // before.
    panel_ = std::make_unique<ConnectedPanel>();
    QVERIFY(panel_->connected());
}

void PanelWindowTest::startsWithTheInitialControls() {
    PanelWindow* w = panel_->window.get();
    // The port is asked from the server, because each test has its own server and the number is
    // not fixed.
    QCOMPARE(w->windowTitle(), QStringLiteral("Connected to 127.0.0.1:%1").arg(panel_->server.port()));
    QCOMPARE(child<QSlider>(w, "contrast")->minimum(), 0);
    QCOMPARE(child<QSlider>(w, "contrast")->maximum(), 64);
    QCOMPARE(child<QSlider>(w, "contrast")->value(), 64);
    QVERIFY(child<QCheckBox>(w, "displayOn")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "cursorBlink")->isChecked());
    // The boxes for bits 6 and 7 exist but stay hidden; they hold the values that go back to the
    // server with each LED line.
    QVERIFY(!child<QCheckBox>(w, "led6")->isVisible());
    QVERIFY(!child<QCheckBox>(w, "led7")->isVisible());
    QCOMPARE(child<QCheckBox>(w, "led0")->text(), QStringLiteral("Nav"));
    QCOMPARE(child<QCheckBox>(w, "led5")->text(), QStringLiteral("F5"));
    auto* fontNumber = child<QComboBox>(w, "fontNumber");
    QCOMPARE(fontNumber->count(), 8);
    QCOMPARE(fontNumber->itemText(7), QStringLiteral("7"));
    QCOMPARE(fontNumber->currentIndex(), 0);
    QStringList captions;
    for (QGroupBox* group : w->findChildren<QGroupBox*>()) captions << group->title();
    for (const char* caption : {"LCD", "LED's", "LCD control", "Font", "Incoming: Key pressed", "Incoming: IR Data"}) {
        QVERIFY2(captions.contains(QString::fromLatin1(caption)), caption);
    }
    // Enter does nothing in the panel.
    QTest::keyClick(w, Qt::Key_Return);
    QVERIFY(w->isVisible());
    clickButton(w, "clearButton");
    expectLines({"set clear"});
}

void PanelWindowTest::followsTheServersLines() {
    PanelWindow* w = panel_->window.get();
    // Everything goes out in one piece, so the window has to split it into lines itself. The
    // preset reply at the end arrives while no editor is open.
    panel_->server.send("set led xc1\r\nset lcd x03\r\nset blight 1\r\nset contrast 10\r\n"
                  "set text 0 0 Hello\r\nset text 0 1 Hello  world\r\nget inte 00|00|\r\n");
    // Of the edits checked here this one is filled last, and lines are handled in order. Once it
    // shows its text the earlier lines are done, and the checks below need no waiting.
    QTRY_COMPARE(child<QLineEdit>(w, "line2Edit")->text(), QStringLiteral("Hello  world"));
    QCOMPARE(child<QLineEdit>(w, "line1Edit")->text(), QStringLiteral("Hello"));
    // xc1 is 128 + 64 + 1: boxes 7, 6 and 0 are on and the others off.
    QVERIFY(child<QCheckBox>(w, "led0")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "led1")->isChecked());
    QVERIFY(child<QCheckBox>(w, "led6")->isChecked());
    QVERIFY(child<QCheckBox>(w, "led7")->isChecked());
    QVERIFY(child<QCheckBox>(w, "cursorBlink")->isChecked());
    QVERIFY(child<QCheckBox>(w, "cursorOn")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "displayOn")->isChecked());
    QVERIFY(child<QCheckBox>(w, "backlight")->isChecked());
    QCOMPARE(child<QSlider>(w, "contrast")->value(), 54);

    // "Clear" leaves the edits alone; the server's "set clear" empties them.
    clickButton(w, "clearButton");
    expectLines({"set clear"});
    QCOMPARE(child<QLineEdit>(w, "line1Edit")->text(), QStringLiteral("Hello"));
    panel_->server.send("set clear\r\n");
    // Only the server's line empties the edits, so the test has to wait for it to arrive.
    QTRY_COMPARE(child<QLineEdit>(w, "line1Edit")->text(), QString());
    QCOMPARE(child<QLineEdit>(w, "line2Edit")->text(), QString());
}

void PanelWindowTest::clicksSendOneLineEach() {
    PanelWindow* w = panel_->window.get();
    // "LCD on/off" starts checked: the first click on "Cursor blink" sends x05.
    clickBox(w, "cursorBlink");
    expectLines({"set lcd x05"});
    clickBox(w, "displayOn");
    // The display's 4 is gone and only the blinking cursor's 1 is left.
    expectLines({"set lcd x01"});
    clickBox(w, "backlight");
    expectLines({"set blight 1"});
    clickBox(w, "backlight");
    expectLines({"set blight 0"});

    // 50 characters are typed, and the edit keeps them without a warning; the line on the wire
    // carries the first 40.
    QString fifty = QStringLiteral("0123456789").repeated(5);
    typeInto(w, "line1Edit", fifty);
    clickButton(w, "sendLine1");
    expectLines({"set text 0 0 " + fifty.left(40)});
    typeInto(w, "line2Edit", QStringLiteral(" two  spaces\\1"));
    clickButton(w, "sendLine2");
    // The first of the two spaces after the row number separates, the second is the typed one.
    // Spaces and the backslash go out unchanged.
    expectLines({"set text 0 1  two  spaces\\1"});

    // Typed characters reach the module as the display's codes, and a row of
    // codes from the server reads as the display shows it.
    typeInto(w, "line1Edit", QStringLiteral("21.5\u00B0C \u00B5"));
    clickButton(w, "sendLine1");
    // fromLatin1 turns each byte into the character with the same number, which lets the display
    // codes xDF and xE4 be compared as they are on the wire.
    expectLines({QString::fromLatin1("set text 0 0 21.5\xDF" "C \xE4")});
    panel_->server.send("set text 0 1 Warm: 21.5\xDF" "C\r\n");
    QTRY_COMPARE(child<QLineEdit>(w, "line2Edit")->text(), QStringLiteral("Warm: 21.5\u00B0C"));
}

void PanelWindowTest::ledBoxesSendTheHiddenBitsBack() {
    PanelWindow* w = panel_->window.get();
    clickBox(w, "led1");
    expectLines({"set led x02"});
    clickBox(w, "led3");
    expectLines({"set led x0a"});
    panel_->server.send("set led xff\r\n");
    // Box 5 was off until now, so its tick shows that the server's line has arrived. A click
    // before that would still send the old mask x0a.
    QTRY_VERIFY(child<QCheckBox>(w, "led5")->isChecked());
    clickBox(w, "led0");
    // All eight bits without the first one: the two hidden boxes add x80 and x40.
    expectLines({"set led xfe"});
}

void PanelWindowTest::contrastSendsOnMouseReleaseOnly() {
    PanelWindow* w = panel_->window.get();
    auto* slider = child<zel::ContrastSlider>(w, "contrast");
    // Keyboard moves send nothing ...
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(slider->value(), 63);
    // ... until the mouse lets the slider go.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(2, slider->height() / 2));
    QVERIFY(slider->value() < 63);
    // This is the first line on the wire, so the key press before it sent nothing.
    expectLines({QStringLiteral("set contrast %1").arg(64 - slider->value())});
    panel_->server.send("set contrast 0\r\n");
    // A move caused by the server must not be sent back. If it were, a second "set contrast 0"
    // would join the one from the click below.
    QTRY_COMPARE(slider->value(), 64);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
    expectLines({"set contrast 0"});
}

void PanelWindowTest::fontEditorSendsTheGlyph() {
    PanelWindow* w = panel_->window.get();
    clickButton(w, "fontSend");
    expectLines({"set font 0 x00 x00 x00 x00 x00 x00 x00 x00 "});
    // The names are row, then column. Column 0 is the highest of five bits, x10, and column 4 the
    // lowest, x01: box 0_0 gives the first value x10, box 3_1 the fourth x08 and box 7_4 the last
    // x01.
    clickBox(w, "font_0_0");
    clickBox(w, "font_7_4");
    clickBox(w, "font_3_1");
    auto* number = child<QComboBox>(w, "fontNumber");
    number->setCurrentIndex(7);  // choosing a number sends nothing
    clickButton(w, "fontSend");
    clickButton(w, "fontSend");
    QString line = QStringLiteral("set font 7 x10 x00 x00 x08 x00 x00 x00 x01 ");
    // An unchanged glyph is sent again on every click; repeats are not held back.
    expectLines({line, line});
}

void PanelWindowTest::listsKeepTheSevenNewestEvents() {
    PanelWindow* w = panel_->window.get();
    std::string events;
    for (int key = 1; key <= 8; ++key) events += "notify key x0" + std::to_string(key) + " x1a\r\n";
    // The infrared lines follow all key lines, so two infrared entries mean that the keys have
    // been handled as well. The last three lines have no effect and must not disturb the window.
    events += "notify ir 3 x10 x20 x30\r\nnotify ir 2 x10\r\nnotify\r\nerr\r\nhello\r\n";
    panel_->server.send(events);
    auto* keys = child<QListWidget>(w, "keyList");
    auto* codes = child<QListWidget>(w, "irList");
    QTRY_COMPARE(codes->count(), 2);
    QCOMPARE(keys->count(), 7);
    // Eight keys came and seven are kept: "01 1A" has dropped out and the oldest is on top.
    QCOMPARE(keys->item(0)->text(), QStringLiteral("02 1A"));
    QCOMPARE(keys->item(6)->text(), QStringLiteral("08 1A"));
    QCOMPARE(codes->item(0)->text(), QStringLiteral("[03] 10 20 30"));
    QCOMPARE(codes->item(1)->text(), QStringLiteral("[02] 10 00"));
    QVERIFY(w->isVisible());
}

// One 57-character record of a reply.
static std::string record(const std::string& head, std::string line1 = "", std::string line2 = "") {
    // resize pads with spaces and also cuts anything over 20 characters. With a 15-character head
    // and two bars that makes 15 + 21 + 21 = 57.
    line1.resize(20, ' ');
    line2.resize(20, ' ');
    return head + line1 + "|" + line2 + "|";
}

void PanelWindowTest::splashEditorReadsTheReplyAndSendsTheBank() {
    PanelWindow* w = panel_->window.get();
    clickButton(w, "splashInternal");
    PresetDialog* editor = w->presetEditor(PresetBank::Internal);
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Splash screens (1-5)"));
    // Widgets count from 0 and titles from 1, so the fifth group is "Screen 5".
    QCOMPARE(child<QGroupBox>(editor, "screen4")->title(), QStringLiteral("Screen 5"));
    // Opening the editor asks for the bank by itself, without a click on upload.
    expectLines({"get inte"});

    // A record holds minutes, seconds, next screen, repeat and a light mask, then the two rows.
    // Times of 00|00 mean disabled and -1|-1 full time. The next screen is hexadecimal, so ff
    // shows as 255, while the seconds 30 stay 30.
    std::string reply = "get inte " + record("00|00|00|00|00|") + record("-1|-1|00|00|00|") +
                        record("01|30|ff|05|a2|", "Top", "Bottom") + record("00|05|00|00|00|") +
                        record("00|05|00|00|00|");
    panel_->server.send(reply + "\r\n");
    QTRY_VERIFY(child<QCheckBox>(editor, "disable0")->isChecked());
    QVERIFY(!child<QLineEdit>(editor, "minutes0")->isEnabled());
    QCOMPARE(child<QLineEdit>(editor, "minutes0")->text(), QStringLiteral("00"));
    // A disabled screen comes as 00|00, but its closed edits show 00:01, a time that can be used
    // as soon as the switch is cleared.
    QCOMPARE(child<QLineEdit>(editor, "seconds0")->text(), QStringLiteral("01"));
    QVERIFY(child<QCheckBox>(editor, "fullTime1")->isChecked());
    QCOMPARE(child<QLineEdit>(editor, "nextScreen2")->text(), QStringLiteral("255"));
    QCOMPARE(child<QLineEdit>(editor, "repeat2")->text(), QStringLiteral("5"));
    QCOMPARE(child<QLineEdit>(editor, "seconds2")->text(), QStringLiteral("30"));
    // The mask a2 is x80 + x20 + x02: backlight, F5 and F1. The lowest bit, Nav, is off.
    QVERIFY(child<QCheckBox>(editor, "backlight2")->isChecked());
    QVERIFY(child<QCheckBox>(editor, "f5_2")->isChecked());
    QVERIFY(child<QCheckBox>(editor, "f1_2")->isChecked());
    QVERIFY(!child<QCheckBox>(editor, "nav2")->isChecked());
    QCOMPARE(child<QLineEdit>(editor, "line2_2")->text(), QStringLiteral("Bottom"));
    // The note stays empty because all five records were complete.
    QVERIFY(child<QLabel>(editor, "replyNote")->text().isEmpty());

    // Checking "Disable" clears "Full time".
    clickBox(editor, "disable1");
    QVERIFY(!child<QCheckBox>(editor, "fullTime1")->isChecked());
    // Unchecking it again opens the time edits, which still show 00:01.
    clickBox(editor, "disable1");
    QVERIFY(child<QLineEdit>(editor, "minutes1")->isEnabled());

    // 75 minutes bring no warning; the value is lowered to 59 when the bank is sent.
    typeInto(editor, "minutes3", QStringLiteral("75"));
    typeInto(editor, "line1_3", QStringLiteral("Hello"));
    {
        // Next screen 255 is refused and the editor stays open.
        MessageBoxAnswer answer;
        clickButton(editor, "downloadButton");
        QCOMPARE(answer.text(), QStringLiteral("Please enter an integer between 0 and 10."));
    }
    QVERIFY(editor->isVisible());
    // 10 is the highest number allowed and goes out in hexadecimal as 0a.
    typeInto(editor, "nextScreen2", QStringLiteral("10"));
    clickButton(editor, "downloadButton");
    QTRY_VERIFY(w->presetEditor(PresetBank::Internal) == nullptr);

    std::string blank(20, ' ');
    // Screen 1 is still disabled and goes out as 00|00 although its edits show 00:01. Screen 2
    // lost its full time and sends the 00|01 from its edits.
    std::string expected = "set inte 00|00|00|00|00|" + blank + "|" + blank + "|00|01|00|00|00|" + blank + "|" + blank +
                           "|01|30|0a|05|a2|Top                 |Bottom              |59|05|00|00|00|Hello" +
                           std::string(15, ' ') + "|" + blank + "|00|05|00|00|00|" + blank + "|" + blank;
    // 9 characters of "set inte " and five records of 57 would be 294; the bar after the very last
    // row is left out, which makes 293.
    QCOMPARE(expected.size(), std::size_t{293});
    expectLines({QString::fromLatin1(expected.c_str())});
}

void PanelWindowTest::splashEditorCancelSendsNothing() {
    PanelWindow* w = panel_->window.get();
    clickButton(w, "splashExternal");
    PresetDialog* editor = w->presetEditor(PresetBank::External);
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Splash screens (6-10)"));
    QCOMPARE(child<QGroupBox>(editor, "screen0")->title(), QStringLiteral("Screen 6"));
    QCOMPARE(child<QGroupBox>(editor, "screen4")->title(), QStringLiteral("Screen 10"));
    expectLines({"get exte"});

    // A short reply fills the complete records only, and says so.
    typeInto(editor, "line1_1", QStringLiteral("mine"));
    // The first record is whole and the second is cut after 30 of its 57 characters, so just the
    // first screen is filled.
    panel_->server.send("get exte " + record("00|07|00|00|00|", "first") + record("00|08|00|00|00|").substr(0, 30) +
                  "\r\n");
    QTRY_COMPARE(child<QLineEdit>(editor, "line1_0")->text(), QStringLiteral("first"));
    QVERIFY(!child<QLabel>(editor, "replyNote")->text().isEmpty());
    // A reply for the other bank is not this editor's.
    panel_->server.send("get inte " + record("00|09|00|00|00|", "other") + "\r\n");
    clickButton(editor, "uploadButton");
    // Upload asks for the bank again, and for the one this editor was opened for.
    expectLines({"get exte"});
    QCOMPARE(child<QLineEdit>(editor, "line1_0")->text(), QStringLiteral("first"));

    clickButton(editor, "cancelButton");
    QTRY_VERIFY(w->presetEditor(PresetBank::External) == nullptr);
    clickButton(w, "clearButton");
    // This comes first on the wire, so cancelling wrote no "set exte" line.
    expectLines({"set clear"});
}

void PanelWindowTest::relayDialogSendsItsLines() {
    PanelWindow* w = panel_->window.get();
    clickButton(w, "relayButton");
    zel::RelayDialog* relay = w->relayDialog();
    QVERIFY(relay != nullptr);
    QCOMPARE(relay->windowTitle(), QStringLiteral("Relay status"));
    // It opens with a duration it takes as it is.
    QCOMPARE(child<QLineEdit>(relay, "durationEdit")->text(), QStringLiteral("1000"));
    clickButton(relay, "relayOnFor");
    // The duration goes out in milliseconds and without a warning; the dialog stays open for
    // further commands.
    expectLines({"set relay 1000"});
    clickButton(relay, "relayOn");
    clickButton(relay, "relayOff");
    expectLines({"set relay -1", "set relay 0"});
    // 65535 is the module's "on for good", which only "ON" sends.
    for (const char* refused : {"0", "65535"}) {
        typeInto(relay, "durationEdit", QString::fromLatin1(refused));
        // Made anew in each round, so every refused number has to bring up its own box.
        MessageBoxAnswer answer;
        clickButton(relay, "relayOnFor");
        QCOMPARE(answer.text(), QStringLiteral("Please enter an integer between 1 and 65534."));
    }
    typeInto(relay, "durationEdit", QStringLiteral("65534"));
    clickButton(relay, "relayOnFor");
    expectLines({"set relay 65534"});
    QVERIFY(relay->isVisible());
    // Unlike the panel, this dialog does close on Enter. The "set clear" below shows that it sends
    // no relay command in doing so.
    QTest::keyClick(relay, Qt::Key_Return);
    QTRY_VERIFY(w->relayDialog() == nullptr);
    clickButton(w, "clearButton");
    expectLines({"set clear"});
}

void PanelWindowTest::droppedConnectionEndsEverything() {
    PanelWindow* w = panel_->window.get();
    clickButton(w, "splashInternal");
    // Takes the editor's request off the wire and leaves the editor open, so the drop happens with
    // a second window on screen.
    expectLines({"get inte"});
    MessageBoxAnswer answer;
    panel_->server.closeClient();
    QTRY_COMPARE(answer.answered(), 1);
    QCOMPARE(answer.text(), QStringLiteral("Connection dropped by server\n"));
    QTRY_VERIFY(!w->isVisible());
    // The window ends as rejected, so code that waits for its result can tell this from an
    // accepted one.
    QCOMPARE(w->result(), int(QDialog::Rejected));
    QTRY_VERIFY(w->presetEditor(PresetBank::Internal) == nullptr);
}

void PanelWindowTest::flasherModeEndsTheWindow() {
    PanelWindow* w = panel_->window.get();
    QVERIFY(w->banner()->isHidden());
    // A server that says the mode: the banner says it at once; the controls
    // stay, and the server's refusal of the first command ends the panel.
    panel_->server.send("notify mode flasher\r\n");
    QTRY_VERIFY(!w->banner()->isHidden());
    QCOMPARE(w->banner()->text(), QStringLiteral("Device in flashing mode - normal actions not permitted"));
    // Disabled controls would leave no way to send the command whose refusal ends the panel.
    QVERIFY(child<QWidget>(w, "clearButton")->isEnabled());
    panel_->server.send("notify mode keyboard\r\n");
    QTRY_VERIFY(w->banner()->isHidden());
    panel_->server.send("notify mode flasher\r\n");
    QTRY_VERIFY(!w->banner()->isHidden());
    clickButton(w, "clearButton");
    expectLines({"set clear"});
    MessageBoxAnswer answer;
    // The refusal comes twice in one piece, but only one box may appear; the count of 1 below
    // covers that.
    panel_->server.send("err flasher\r\nerr flasher\r\n");
    QTRY_COMPARE(answer.answered(), 1);
    QCOMPARE(answer.text(), QStringLiteral("Device in flashing mode - normal actions not permitted\n"));
    QTRY_VERIFY(!w->isVisible());
}

void PanelWindowTest::failedConnectIsReported() {
    zel::test::RefusingPort refusing;
    const int port = refusing.port();
    QVERIFY(port != 0);

    PanelWindow other;
    MessageBoxAnswer answer;
    QVERIFY(!other.connectTo(QStringLiteral("127.0.0.1"), port));
    QCOMPARE(answer.text(), QStringLiteral("Could not connect to 127.0.0.1:%1").arg(port));
    // After a failed connect the window keeps its plain title instead of "Connected to ...".
    QCOMPARE(other.windowTitle(), QStringLiteral("zelpanel"));
}

void PanelWindowTest::startAsksForHostAndPort() {
    LineServer second;
    PanelWindow other;
    bool defaultsSeen = false;
    // initialise blocks in the connect dialog, so the steps for that dialog are queued beforehand
    // and run in its event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // initialise does not hand out its dialog, so it is looked up among the top-level
            // windows by type.
            auto* dialog = qobject_cast<zel::ConnectDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible()) continue;
            defaultsSeen = dialog->windowTitle() == QStringLiteral("Connect ...") &&
                           child<QLineEdit>(dialog, "hostEdit")->text() == QStringLiteral("localhost") &&
                           child<QLineEdit>(dialog, "portEdit")->text() == QStringLiteral("10000");
            typeInto(dialog, "hostEdit", QStringLiteral("127.0.0.1"));
            typeInto(dialog, "portEdit", QString::number(second.port()));
            // Accepting ends the dialog's loop, and initialise goes on to connect to the typed
            // address instead of the defaults it was given.
            dialog->accept();
        }
    });
    QVERIFY(other.initialise(QStringLiteral("localhost"), 10000));
    // Checked out here because the flag stays false both when the defaults were wrong and when no
    // dialog was found.
    QVERIFY(defaultsSeen);
    QVERIFY(second.waitForClient());
    QCOMPARE(other.windowTitle(), QStringLiteral("Connected to 127.0.0.1:%1").arg(second.port()));

    // An empty port is no integer: the dialog says so and stays open.
    zel::ConnectDialog dialog(QStringLiteral("localhost"), 10000);
    // Shown without a loop of its own, so accept() can be called directly and the dialog looked at
    // afterwards.
    dialog.show();
    typeInto(&dialog, "portEdit", QString());
    MessageBoxAnswer answer;
    dialog.accept();
    QCOMPARE(answer.text(), QStringLiteral("Please enter an integer."));
    QVERIFY(dialog.isVisible());
}

void PanelWindowTest::aboutBoxShowsTheVersion() {
    QString shown;
    // The About box blocks inside trigger(), so it is read and closed from a queued call, as with
    // the connect dialog above.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* about = qobject_cast<zel::AboutDialog*>(widget);
            if (about == nullptr || !about->isVisible()) continue;
            // The text is copied out while the box is open, because the comparison takes place
            // after it has closed.
            shown = child<QLabel>(about, "versionText")->text();
            about->accept();
        }
    });
    auto* action = panel_->window->findChild<QAction*>(QStringLiteral("aboutAction"));
    QVERIFY(action != nullptr);
    action->trigger();
    QCOMPARE(shown, QStringLiteral("zelpanel Version 1.0.0.5"));
}

QTEST_MAIN(PanelWindowTest)
#include "PanelWindowTest.moc"
