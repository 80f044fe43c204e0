// Mended rough edges of the panel: nested message boxes end with the window,
// the preset editor's time switches stay exclusive, and the connect dialog
// offers the last server that connected. Runs on the offscreen platform.
#include <QAction>
#include <QtTest>
#include <functional>

#include "support/Conditions.h"
#include "zelpanel/AboutDialog.h"
#include "zelpanel/ConnectDialog.h"
#include "zelpanel/ConnectedPanel.h"
#include "zelpanel/PanelOptions.h"
#include "zelpanel/PresetDialog.h"
#include "zelpanel/RelayDialog.h"
#include "support/qt/WidgetDriving.h"

using zel::PanelWindow;
using zel::test::child;
using zel::test::clickBox;
using zel::test::clickButton;
using zel::test::ConnectedPanel;
using zel::test::MessageBoxAnswer;
using zel::test::typeInto;

namespace {

// Closes whatever dialog is still open once the limit has passed, and
// remembers that it had to: a box left open would block the test for good.
class LeftOpenWatch {
public:
    explicit LeftOpenWatch(std::chrono::milliseconds limit) {
        timer_.setSingleShot(true);
        // The timeout runs in whichever event loop is active, so it arrives even while the test is
        // stuck in a dialog's own loop. Rejecting that dialog ends its loop and lets the test go
        // on to fail.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                // Top-level widgets also include dialogs that were created but are hidden; only
                // those still on screen count as left open.
                if (dialog == nullptr || !dialog->isVisible()) continue;
                leftOpen_ << dialog->metaObject()->className();
                dialog->reject();
            }
        });
        timer_.start(limit);
    }
    QStringList leftOpen() const { return leftOpen_; }

private:
    QTimer timer_;
    QStringList leftOpen_;
};

}  // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so every run has
// its own connected panel and server.
class PanelRoughEdgesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { panel_.reset(); }

    void nestedBoxesCloseWithTheWindow_data();
    void nestedBoxesCloseWithTheWindow();
    void presetTimeSwitchesStayExclusiveWhateverTheNumbersHold();
    void connectDialogOffersTheLastServerThatConnected();

private:
    // Declared before panel_, so it is built first and destroyed last; the panel lives entirely
    // within it.
    zel::test::IsolatedSettings settings_;
    std::unique_ptr<ConnectedPanel> panel_;
};

void PanelRoughEdgesTest::init() {
    panel_ = std::make_unique<ConnectedPanel>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs on a panel
    // without a connection.
    QVERIFY(panel_->connected());
}

using OpenNestedBox = std::function<void(PanelWindow*)>;
// QFETCH and addColumn carry values in a QVariant, which needs this declaration for the function
// type.
Q_DECLARE_METATYPE(OpenNestedBox)

void PanelRoughEdgesTest::nestedBoxesCloseWithTheWindow_data() {
    QTest::addColumn<OpenNestedBox>("openBox");
    QTest::addColumn<QString>("ending");
    const QString dropped = QStringLiteral("Connection dropped by server\n");
    const QString flasher = QStringLiteral("Device in flashing mode - normal actions not permitted\n");
    OpenNestedBox about = [](PanelWindow* w) { w->findChild<QAction*>(QStringLiteral("aboutAction"))->trigger(); };
    OpenNestedBox relayRange = [](PanelWindow* w) {
        clickButton(w, "relayButton");
        typeInto(w->relayDialog(), "durationEdit", QStringLiteral("0"));
        clickButton(w->relayDialog(), "relayOnFor");  // 0 ms: the range warning
    };
    OpenNestedBox presetRange = [](PanelWindow* w) {
        clickButton(w, "splashInternal");
        zel::PresetDialog* editor = w->presetEditor(zel::PresetBank::Internal);
        // 11 is one above the highest next screen the editor accepts, so the download stops at its
        // warning box.
        typeInto(editor, "nextScreen0", QStringLiteral("11"));
        clickButton(editor, "downloadButton");
    };
    QTest::newRow("about, disconnected") << about << dropped;
    QTest::newRow("relay range, disconnected") << relayRange << dropped;
    QTest::newRow("preset range, flasher") << presetRange << flasher;
    QTest::newRow("about, flasher") << about << flasher;
}

void PanelRoughEdgesTest::nestedBoxesCloseWithTheWindow() {
    QFETCH(OpenNestedBox, openBox);
    QFETCH(QString, ending);
    PanelWindow* w = panel_->window.get();
    // The range rows bring up two boxes, the warning and the ending. The count of one checked
    // below is meant for the ending.
    MessageBoxAnswer endingAnswer(ending);
    // Runs inside the nested box's own loop, once it is up.
    QTimer::singleShot(50, [&] {
        // The row's expected text also picks the cause: a text starting with "Connection" closes
        // the client's socket, the other one sends the refusal line.
        if (ending.startsWith(QStringLiteral("Connection"))) {
            panel_->server.closeClient();
        } else {
            panel_->server.send("err flasher\r\n");
        }
    });
    LeftOpenWatch watch(std::chrono::milliseconds(3000 * zel::test::kSlowdown));
    openBox(w);  // returns when the nested box has ended
    QCOMPARE(endingAnswer.answered(), 1);
    QCOMPARE(watch.leftOpen(), QStringList());
    QVERIFY(!w->isVisible());
    QCOMPARE(w->result(), int(QDialog::Rejected));
    // The search goes through all levels, so dialogs opened from other dialogs are covered. A
    // closed dialog may still exist as an object, hence the check for visibility.
    for (QDialog* dialog : w->findChildren<QDialog*>()) QVERIFY2(!dialog->isVisible(), dialog->metaObject()->className());
}

void PanelRoughEdgesTest::presetTimeSwitchesStayExclusiveWhateverTheNumbersHold() {
    PanelWindow* w = panel_->window.get();
    clickButton(w, "splashInternal");
    zel::PresetDialog* editor = w->presetEditor(zel::PresetBank::Internal);
    QVERIFY(editor != nullptr);
    typeInto(editor, "minutes0", QStringLiteral("7"));
    // Full time is on and the next two edits hold text that is no number, an empty string and
    // "many", before a switch is touched.
    clickBox(editor, "fullTime0");
    typeInto(editor, "nextScreen0", QString());
    typeInto(editor, "repeat0", QStringLiteral("many"));

    // Stands by for a warning that must not come: the count of 0 below shows that the switches
    // work without checking the numbers.
    MessageBoxAnswer unexpected;
    clickBox(editor, "disable0");
    QVERIFY(child<QCheckBox>(editor, "disable0")->isChecked());
    QVERIFY(!child<QCheckBox>(editor, "fullTime0")->isChecked());
    QVERIFY(!child<QLineEdit>(editor, "minutes0")->isEnabled());
    clickBox(editor, "fullTime0");
    QVERIFY(!child<QCheckBox>(editor, "disable0")->isChecked());
    QVERIFY(child<QCheckBox>(editor, "fullTime0")->isChecked());
    // The second click on "Full time" leaves both switches off, the one state in which the time
    // edits are open.
    clickBox(editor, "fullTime0");
    QVERIFY(child<QLineEdit>(editor, "minutes0")->isEnabled());
    QVERIFY(child<QLineEdit>(editor, "seconds0")->isEnabled());
    QCOMPARE(unexpected.answered(), 0);
    // What the user typed stays for the check at "Download to HID".
    QCOMPARE(child<QLineEdit>(editor, "nextScreen0")->text(), QString());
    QCOMPARE(child<QLineEdit>(editor, "repeat0")->text(), QStringLiteral("many"));
    QCOMPARE(child<QLineEdit>(editor, "minutes0")->text(), QStringLiteral("7"));
    editor->reject();
}

void PanelRoughEdgesTest::connectDialogOffersTheLastServerThatConnected() {
    // With neither host nor port given, the answer comes from the remembered server, here the one
    // init() connected to.
    zel::PanelOptions none;
    zel::ServerAddress start = zel::startingServer(none);
    QCOMPARE(start.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(start.port, panel_->server.port());

    ConnectedPanel second;
    QVERIFY(second.connected());
    QCOMPARE(zel::startingServer(none).port, second.server.port());

    // A connect that fails is not remembered.
    const int listening = second.server.port();
    second.window.reset();
    PanelWindow failing;
    {
        MessageBoxAnswer answer;
        QVERIFY(!failing.connectTo(QStringLiteral("127.0.0.1"), 1));
    }
    QCOMPARE(zel::startingServer(none).port, listening);

    // The command line still wins.
    zel::PanelOptions given;
    given.host = "example.org";
    given.port = 4242;
    start = zel::startingServer(given);
    QCOMPARE(start.host, QStringLiteral("example.org"));
    QCOMPARE(start.port, 4242);
}

// Supplies main(), which creates the application and runs the private slots. The .moc include
// after it is needed because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(PanelRoughEdgesTest)
#include "PanelRoughEdgesTest.moc"
