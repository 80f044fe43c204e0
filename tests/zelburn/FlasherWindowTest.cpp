/*
 * Clicks through the Qt window and its dialogs on an offscreen application. Modal dialogs block
 * the click that opens them, so a test queues its handlers in a ModalScript, in the order the
 * dialogs will appear, before it clicks. Transfers run beside the event loop, and qWaitFor keeps
 * events flowing while a test waits for progress or a result. The mode switch test uses
 * HidModuleConnector on a simulated module; the others use a fake connector whose module setup
 * they choose.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "BurnTestSupport.h"
#include "FakeModule.h"
#include "runtime/DebugLog.h"
#include "support/TempDir.h"
#include "support/qt/WidgetDriving.h"
#include "zelburn/HidModuleConnector.h"
#include "zelburn/gui/FlasherDialogs.h"
#include "zelburn/gui/FlasherWindow.h"
#include "zelsim/ModuleHost.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps a few blocks of its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

#if defined(__SANITIZE_THREAD__)
// Qt's own thread pool (fonts, icons) hands memory between threads with
// synchronisation that the uninstrumented Qt libraries do not show to the
// thread sanitizer; its reports there are not about this program.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\nrace:libQt6Gui.so\n";
}
#endif

namespace zel {
namespace {

using burn_test::FakeModuleSetup;
using burn_test::Gate;
using test::clickButton;
using test::clickOk;
using test::ModalScript;

class FlasherWindowTest : public ::testing::Test {
protected:
    // Widgets need an application object, so it is started once before the first test of the
    // suite.
    static void SetUpTestSuite() { test::startOffscreenApplication(); }

    void TearDown() override {
        // The window is destroyed while the fixture's connector and temporary directory still
        // exist.
        window.reset();
        DebugLog::setLevel(0);
    }

    FlasherWindow& open(FakeModuleSetup setup = {}) {
        // The window gets default settings, and a module in flasher mode unless the test passes
        // another setup.
        connector.standing = std::move(setup);
        window = std::make_unique<FlasherWindow>(FlasherSettings{}, connector);
        window->show();
        return *window;
    }

    template <typename T>
    T* child(const char* name) {
        // Widgets are found by object name, so the names given in the window are part of what
        // these tests rely on.
        return test::child<T>(window.get(), name);
    }

    test::TempDir dir;
    burn_test::CurrentDirectory cwd{dir.path()};
    burn_test::FakeConnector connector;
    std::unique_ptr<FlasherWindow> window;
};

TEST_F(FlasherWindowTest, WriteClickThroughWithLiveProgressAndResultBox) {
    Gate gate;
    // The hook holds the write after step 2 of 3, which gives the test a steady state to inspect.
    // It refers to a local gate, so the write has to end within the test.
    connector.midTransfer = [&gate] { gate.arriveAndWait(); };
    open();
    auto* write = child<QPushButton>("writeHex");
    EXPECT_TRUE(write->isEnabled());
    EXPECT_EQ(child<QPushButton>("switchMode")->text(), "Switch: keyb");
    EXPECT_EQ(child<QGroupBox>("modeGroup")->title(), "FLASH enabled/EPROM disabled");
    EXPECT_EQ(child<QLabel>("device")->text(), "ZEL-COR-20x2 Flasher");
    EXPECT_FALSE(child<QLineEdit>("port")->isEnabled());

    std::string hexPath = dir.file("firmware.hex");
    burn_test::writeFile(hexPath, burn_test::patternHex(0x2000, 0x40));
    QString resultText;
    ModalScript script;
    // Answering no keeps the limit, which shows up below as 0xF000 in the recorded call.
    script.then<WriteEepromDialog>([](WriteEepromDialog* dialog) { clickButton(dialog, "no"); });
    script.then<QFileDialog>([&hexPath](QFileDialog* dialog) {
        // Typed into the name field: selectFile leaves that field alone once it
        // has the focus, and the dialog then looks for the pattern it shows.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) {
            ADD_FAILURE() << "the file dialog has no name field";
            // Rejecting closes the dialog, so the click that opened it returns instead of hanging.
            return dialog->reject();
        }
        name->setText(QString::fromStdString(hexPath));
        // QFileDialog declares accept() protected while QDialog has it public; the call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    QStringList refusals;
    // One handler for Esc and one for the close, queued ahead of the result box because they come
    // first.
    for (int close = 0; close < 2; ++close) {
        script.then<QMessageBox>([&refusals](QMessageBox* box) {
            refusals << box->text();
            clickOk(box);
        });
    }
    script.then<QMessageBox>([&resultText](QMessageBox* box) {
        resultText = box->text();
        clickOk(box);
    });

    QTest::mouseClick(write, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.arrived(); }, 5000));
    auto* status = child<QLabel>("status");
    // The worker's arrival at the gate does not mean the label is updated; that happens once the
    // window has handled the progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "Writing 2 from 3"; }, 5000));
    EXPECT_FALSE(write->isEnabled());
    EXPECT_FALSE(child<QPushButton>("switchMode")->isEnabled());
    EXPECT_EQ(child<QProgressBar>("progress")->value(), 2);
    EXPECT_EQ(child<QProgressBar>("progress")->maximum(), 3);

    // Neither Esc nor the close box cuts the write off: each says why, and
    // the window stays.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    window->close();
    // Both boxes were opened and closed inside the two calls, so no waiting is needed here.
    ASSERT_EQ(refusals.size(), 2);
    for (const QString& refusal : refusals) EXPECT_TRUE(refusal.contains("cannot be stopped half-way")) << refusal.toStdString();
    EXPECT_TRUE(window->isVisible());

    gate.open();
    // Both conditions are needed: the handler has to have seen the result box, and the flow has to
    // have given the buttons back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.finished() && write->isEnabled(); }, 5000));
    EXPECT_EQ(resultText, "Status: File write completed");
    auto call = connector.record.last("write");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->path, hexPath);
    EXPECT_EQ(call->first, 0xF000u);
    EXPECT_EQ(call->type, MemoryType::Flash);
    EXPECT_EQ(status->text(), "");
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FlasherWindowTest, CompareClickThroughShowsTheResults) {
    FakeModuleSetup module;
    module.readContent = burn_test::patternHex(0x2000, 0x20);
    open(module);
    // The two patterns differ by the last argument: the module's bytes start 00, 07 and the file's
    // 01, 08. The 0x20 = 32 bytes hold more than the 15 differences after which the comparison
    // stops.
    burn_test::writeFile(dir.file("other.hex"), burn_test::patternHex(0x2000, 0x20, 1));

    QString readText;
    QString results;
    bool file1WasLocked = false;
    ModalScript script;
    script.then<CompareDialog>([&](CompareDialog* dialog) {
        // The first file is locked because a connected module supplies that side.
        file1WasLocked = !dialog->findChild<QLineEdit*>("file1")->isEnabled();
        EXPECT_EQ(dialog->findChild<QLineEdit*>("from")->text(), "x2000");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("to")->text(), "x8000");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("file2"), QString::fromStdString(dir.file("other.hex")));
        QTest::mouseClick(dialog->findChild<QCheckBox*>("dump"), Qt::LeftButton);  // no dump files
        dialog->accept();
    });
    script.then<QMessageBox>([&](QMessageBox* box) {
        readText = box->text();
        clickOk(box);
    });
    script.then<ResultsDialog>([&](ResultsDialog* dialog) {
        results = dialog->text();
        dialog->reject();
    });
    QTest::mouseClick(child<QPushButton>("compare"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.finished(); }, 5000));
    EXPECT_TRUE(file1WasLocked);
    EXPECT_EQ(readText, "Status: Memory read completed");
    EXPECT_TRUE(results.startsWith("[00002000] 00 != 01\n[00002001] 07 != 08\n")) << results.toStdString();
    EXPECT_TRUE(results.endsWith("More than 15 differences found\nComparing stopped!\n"));
    EXPECT_FALSE(QFile::exists("f1.txt"));
    auto read = connector.record.last("read");
    ASSERT_TRUE(read);
    // Compare picks the file name for the read itself: read.tmp, with no save dialog.
    EXPECT_EQ(read->path, "read.tmp");
}

TEST_F(FlasherWindowTest, DebugLevelShowsTheLogBoxAndSetsTheHeight) {
    open(FakeModuleSetup{});
    EXPECT_EQ(window->height(), 220);
    EXPECT_FALSE(child<QPlainTextEdit>("log")->isVisible());
    auto* level = child<QComboBox>("debugLevel");
    level->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // test emits it.
    emit level->activated(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() == 340; }, 5000));
    EXPECT_TRUE(child<QPlainTextEdit>("log")->isVisible());
    // Printed at level 1, the level just chosen, so it has to reach the box.
    DebugLog::print(1, "line one\nline two\n");
    auto* log = child<QPlainTextEdit>("log");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->toPlainText().endsWith("line one\nline two\n"); }, 5000));
}

TEST_F(FlasherWindowTest, KeyboardModeButtonsAndEepromChoiceDialog) {
    FakeModuleSetup module;
    module.flasherMode = false;
    open(module);
    EXPECT_FALSE(child<QPushButton>("eraseFlash")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("read")->isEnabled());
    EXPECT_EQ(child<QPushButton>("switchMode")->text(), "Switch: flasher");
    EXPECT_EQ(child<QGroupBox>("modeGroup")->title(), "FLASH disabled/EPROM enabled");

    // The dialog is driven directly, without being opened by the window. The two boxes act as one
    // choice: ticking one clears the other, and one stays ticked.
    EepromTypeDialog dialog;
    auto* internal = dialog.findChild<QCheckBox*>("internal");
    auto* external = dialog.findChild<QCheckBox*>("external");
    EXPECT_TRUE(internal->isChecked());
    QTest::mouseClick(external, Qt::LeftButton);
    EXPECT_TRUE(external->isChecked());
    EXPECT_FALSE(internal->isChecked());
    QTest::mouseClick(external, Qt::LeftButton);  // clicking it again keeps it the one
    EXPECT_TRUE(external->isChecked());
    EXPECT_EQ(dialog.result(), MemoryType::ExternalEeprom);
}

TEST_F(FlasherWindowTest, ModeSwitchOnTheVirtualModuleReconnectsWhileTheWindowStaysLive) {
    test::TempDir root;
    sim::ModuleHost module(root.path(), sim::Mode::Keyboard);
    ASSERT_TRUE(module.ok()) << module.error();
    // Set before the window is built, since the window has connected by the time it is shown and
    // must find the module's directory.
    qputenv("ZELCOR_HID_ROOT", QByteArray::fromStdString(root.path()));
    HidModuleConnector hid;
    FlasherSettings settings;
    settings.port = 0;
    settings.switchTimeMs = 100;
    window = std::make_unique<FlasherWindow>(settings, hid);
    window->show();
    auto* switchButton = child<QPushButton>("switchMode");
    ASSERT_EQ(switchButton->text(), "Switch: flasher");

    // Port 0 lets the system choose, so the address is checked and the number is not.
    EXPECT_TRUE(child<QLabel>("server")->text().startsWith("TCP server running on 127.0.0.1:"))
        << child<QLabel>("server")->text().toStdString();

    QString question;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalScript script;
    script.then<QMessageBox>([&question, &icon](QMessageBox* box) {
        question = box->text();
        icon = box->icon();
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QTest::mouseClick(switchButton, Qt::LeftButton);
    // The question box ran inside the click, so its text is already here.
    EXPECT_EQ(question, "Are you sure you want to switch the mode?");
    EXPECT_EQ(icon, QMessageBox::Question);
    // The window keeps handling events during the second the switch takes,
    // and says what goes on meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !switchButton->isEnabled(); }, 5000));
    EXPECT_FALSE(child<QPushButton>("writeHex")->isEnabled());
    EXPECT_EQ(child<QLabel>("status")->text(), "Switching to flasher mode ...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return switchButton->isEnabled(); }, 10000));
    EXPECT_EQ(child<QLabel>("status")->text(), "Now in flasher mode");
    EXPECT_EQ(child<QLabel>("server")->text(), "TCP server off in flasher mode");
    // The caption is not cut off.
    EXPECT_GE(switchButton->width(), switchButton->fontMetrics().horizontalAdvance(switchButton->text()));
    auto* device = child<QLabel>("device");
    EXPECT_EQ(switchButton->text(), "Switch: keyb");
    EXPECT_EQ(device->text(), "ZEL-COR-20x2 Flasher");
    EXPECT_EQ(child<QGroupBox>("modeGroup")->title(), "FLASH enabled/EPROM disabled");
    EXPECT_TRUE(child<QPushButton>("eraseFlash")->isEnabled());
    // The simulated module itself must have changed, not just the window's texts.
    EXPECT_EQ(module.mode(), sim::Mode::Flasher);
}

}  // namespace
}  // namespace zel
