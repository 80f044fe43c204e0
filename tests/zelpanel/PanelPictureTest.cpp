// The picture of the module at the top of the panel, its font and splash
// previews, the relay lamp, the event flashes and the module's absence, driven
// by lines from a small line server. Runs on the offscreen platform.
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include "zelpanel/ConnectedPanel.h"
#include "zelpanel/LcdView.h"
#include "zelpanel/ModuleView.h"
#include "zelpanel/PresetDialog.h"
#include "zelpanel/RelayDialog.h"
#include "support/qt/WidgetDriving.h"

using zel::GlyphRows;
using zel::LcdView;
using zel::ModuleView;
using zel::PanelWindow;
using zel::test::child;
using zel::test::clickBox;
using zel::test::clickButton;
using zel::test::ConnectedPanel;
using zel::test::typeInto;

namespace {

// The server's greeting, then a user character and LEDs set by another client.
const char* const kGreetingAndChanges =
    "set led x00\r\nset lcd x04\r\nset blight 1\r\nset contrast 22\r\n"
    "set text 0 0 Hello \\3\r\nset text 0 1 second row\r\n"
    "set font 3 x0e x11 x11 x1f x11 x11 x11 x00 \r\nset led x23\r\n";

const GlyphRows kLetterA = {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11, 0x00};

// True when the cell shows exactly these dots.
bool cellShows(const LcdView* view, int row, int column, const GlyphRows& glyph) {
    for (int dotRow = 0; dotRow < zel::kGlyphRows; ++dotRow) {
        for (int dotColumn = 0; dotColumn < zel::kGlyphColumns; ++dotColumn) {
            if (view->dotShown(row, column, dotRow, dotColumn) != zel::dotLit(glyph, dotRow, dotColumn)) return false;
        }
    }
    return true;
}

// The colour painted in the middle of a dot.
QColor paintedDot(LcdView* view, int row, int column, int dotRow, int dotColumn) {
    return view->grab().toImage().pixelColor(view->dotRect(row, column, dotRow, dotColumn).center());
}

}  // namespace

class PanelPictureTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { panel_.reset(); }

    void pictureShowsWhatTheLinesSay();
    void fontEditorPreviewsAndTeachesItsCharacter();
    void relayLampAndEventFlashesGoOutByThemselves();
    void moduleAwayDisablesTheControlsUntilItIsBack();
    void splashEditorPreviewsEachScreen();

private:
    LcdView* display() const { return panel_->window->moduleView()->display(); }

    zel::test::IsolatedSettings settings_;
    std::unique_ptr<ConnectedPanel> panel_;
};

void PanelPictureTest::init() {
    panel_ = std::make_unique<ConnectedPanel>();
    QVERIFY(panel_->connected());
    panel_->server.send(kGreetingAndChanges);
    QTRY_COMPARE(panel_->window->state().picture.leds, std::uint8_t{0x23});
}

void PanelPictureTest::pictureShowsWhatTheLinesSay() {
    LcdView* view = display();
    QVERIFY(cellShows(view, 0, 0, zel::glyphRows('H', {})));
    QVERIFY(cellShows(view, 1, 0, zel::glyphRows('s', {})));
    QVERIFY(cellShows(view, 0, 6, kLetterA));  // user character 3
    QVERIFY(cellShows(view, 0, 7, zel::glyphRows(' ', {})));
    // 'H' lights the first dot of its top row, not the second.
    const QColor lit = view->dotColour(true);
    const QColor unlit = view->dotColour(false);
    QVERIFY(lit != unlit);
    QCOMPARE(paintedDot(view, 0, 0, 0, 0), lit);
    QCOMPARE(paintedDot(view, 0, 0, 0, 1), unlit);
    const QColor backlit = view->panelColour();
    QCOMPARE(view->grab().toImage().pixelColor(1, 1), backlit);

    // x23: Nav, F1 and F5; the lamps are F1 .. F5 then Nav.
    zel::LampRow* leds = panel_->window->moduleView()->leds();
    const QColor off = leds->shownColour(1);
    for (int lamp = 0; lamp < 6; ++lamp) QCOMPARE(leds->isLit(lamp), lamp == 0 || lamp == 4 || lamp == 5);
    QVERIFY(leds->shownColour(0) != off);
    QVERIFY(leds->shownColour(5) != off);
    QVERIFY(leds->shownColour(5) != leds->shownColour(0));

    // The module's contrast runs against the slider: 60 (the slider near its
    // left end) draws pale dots. No backlight, a dim panel; display off, nothing.
    panel_->server.send("set contrast 60\r\n");
    QTRY_VERIFY(view->dotColour(true).lightness() > lit.lightness());
    panel_->server.send("set blight 0\r\n");
    QTRY_VERIFY(view->panelColour().lightness() < backlit.lightness());
    QCOMPARE(view->grab().toImage().pixelColor(1, 1), view->panelColour());
    panel_->server.send("set lcd x00\r\n");
    QTRY_VERIFY(!view->dotShown(0, 0, 0, 0));
    QCOMPARE(paintedDot(view, 0, 0, 0, 0), view->panelColour());
    // The text stays: switched on again, it is back.
    panel_->server.send("set lcd x04\r\n");
    QTRY_VERIFY(cellShows(view, 0, 0, zel::glyphRows('H', {})));
}

void PanelPictureTest::fontEditorPreviewsAndTeachesItsCharacter() {
    PanelWindow* w = panel_->window.get();
    auto* preview = child<LcdView>(w, "fontPreview");
    QVERIFY(cellShows(preview, 0, 0, GlyphRows{}));
    clickBox(w, "font_0_0");
    clickBox(w, "font_7_4");
    const GlyphRows drawn = {0x10, 0, 0, 0, 0, 0, 0, 0x01};
    QVERIFY(cellShows(preview, 0, 0, drawn));

    // Sent as character 2, the picture knows it before any server says so.
    child<QComboBox>(w, "fontNumber")->setCurrentIndex(2);
    clickButton(w, "fontSend");
    QCOMPARE(panel_->takeLines(1), QStringList{"set font 2 x10 x00 x00 x00 x00 x00 x00 x01 "});
    panel_->server.send("set text 0 1 \\2\\1\r\n");
    QTRY_VERIFY(cellShows(display(), 1, 0, drawn));
    QVERIFY(cellShows(display(), 1, 1, GlyphRows{}));
    // Another client's character replaces it.
    panel_->server.send("set font 2 31 31 31 31 31 31 31 31\r\n");
    QTRY_VERIFY(cellShows(display(), 1, 0, GlyphRows{31, 31, 31, 31, 31, 31, 31, 31}));
}

void PanelPictureTest::relayLampAndEventFlashesGoOutByThemselves() {
    PanelWindow* w = panel_->window.get();
    zel::LampRow* relay = w->moduleView()->relay();
    QVERIFY(!relay->isLit(0));
    clickButton(w, "relayButton");
    zel::RelayDialog* dialog = w->relayDialog();
    QVERIFY(dialog != nullptr);
    typeInto(dialog, "durationEdit", QStringLiteral("300"));
    clickButton(dialog, "relayOnFor");
    QCOMPARE(panel_->takeLines(1), QStringList{"set relay 300"});
    QVERIFY(relay->isLit(0));
    QTRY_VERIFY(!relay->isLit(0));
    clickButton(dialog, "relayOn");
    QCOMPARE(panel_->takeLines(1), QStringList{"set relay -1"});
    QVERIFY(relay->isLit(0));
    // A relay line from the server counts the same; "0" switches it off.
    panel_->server.send("set relay 0\r\n");
    QTRY_VERIFY(!relay->isLit(0));

    auto* lastKey = child<zel::FlashLabel>(w, "lastKey");
    auto* lastIr = child<zel::FlashLabel>(w, "lastIr");
    panel_->server.send("notify key x1a x02\r\nnotify ir 2 x10 x20\r\n");
    QTRY_VERIFY(lastIr->isLit());
    QCOMPARE(lastKey->text(), QStringLiteral("1A 02"));
    QCOMPARE(lastIr->text(), QStringLiteral("[02] 10 20"));
    QTRY_VERIFY(!lastKey->isLit() && !lastIr->isLit());
    QCOMPARE(lastKey->text(), QStringLiteral("1A 02"));
}

void PanelPictureTest::moduleAwayDisablesTheControlsUntilItIsBack() {
    PanelWindow* w = panel_->window.get();
    const QString title = w->windowTitle();
    const QStringList controls = {"sendLine1", "clearButton", "fontSend", "splashInternal", "relayButton"};
    // Dialogs opened before the module goes away follow the panel.
    clickButton(w, "relayButton");
    clickButton(w, "splashExternal");
    QTRY_VERIFY(w->relayDialog() != nullptr && w->presetEditor(zel::PresetBank::External) != nullptr);
    const QList<QWidget*> dialogControls = {
        child<QWidget>(w->relayDialog(), "relayOn"), child<QWidget>(w->relayDialog(), "relayOff"),
        child<QWidget>(w->relayDialog(), "relayOnFor"),
        child<QWidget>(w->presetEditor(zel::PresetBank::External), "uploadButton"),
        child<QWidget>(w->presetEditor(zel::PresetBank::External), "downloadButton")};
    panel_->server.send("notify module away\r\n");
    QTRY_VERIFY(w->windowTitle().contains(QStringLiteral("Module away")));
    QVERIFY(w->windowTitle().startsWith(title));
    QVERIFY(!w->banner()->isHidden());
    QCOMPARE(w->banner()->text(), QStringLiteral("Module away"));
    for (const QString& name : controls) QVERIFY2(!child<QWidget>(w, name)->isEnabled(), qPrintable(name));
    QVERIFY(!child<QWidget>(w, "led1")->isEnabled());
    QVERIFY(child<QWidget>(w, "keyList")->isEnabled());
    for (QWidget* control : dialogControls) QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    // Enter on the editor does not send the bank while the module is away.
    QTRY_VERIFY(panel_->server.lines().size() > 0 && panel_->server.lines().back() == "get exte");
    const std::size_t heard = panel_->server.lines().size();
    w->presetEditor(zel::PresetBank::External)->accept();
    QVERIFY2(w->presetEditor(zel::PresetBank::External) != nullptr, "the editor closed as if downloaded");

    // Lines it does not know change nothing; the picture still follows.
    panel_->server.send("notify module gone\r\nerr module away\r\nhello\r\nset text 0 0 while away\r\n");
    QTRY_VERIFY(cellShows(display(), 0, 0, zel::glyphRows('w', {})));
    QVERIFY(w->windowTitle().contains(QStringLiteral("Module away")));

    panel_->server.send("notify module back\r\n");
    QTRY_COMPARE(w->windowTitle(), title);
    QVERIFY(w->banner()->isHidden());
    for (const QString& name : controls) QVERIFY2(child<QWidget>(w, name)->isEnabled(), qPrintable(name));
    for (QWidget* control : dialogControls) QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    QCOMPARE(panel_->server.lines().size(), heard);
    QVERIFY(w->isVisible());
}

void PanelPictureTest::splashEditorPreviewsEachScreen() {
    PanelWindow* w = panel_->window.get();
    clickButton(w, "splashInternal");
    zel::PresetDialog* editor = w->presetEditor(zel::PresetBank::Internal);
    QVERIFY(editor != nullptr);
    ModuleView* first = editor->preview(0);
    QVERIFY(!first->display()->look().backlight);
    // A user character of the module, typed as its escape, appears in a splash line.
    typeInto(editor, "line1_0", QStringLiteral("Hi"));
    typeInto(editor, "line2_0", QStringLiteral("x\\3"));
    QVERIFY(cellShows(first->display(), 0, 0, zel::glyphRows('H', {})));
    QVERIFY(cellShows(first->display(), 0, 1, zel::glyphRows('i', {})));
    QVERIFY(cellShows(first->display(), 1, 1, kLetterA));
    clickBox(editor, "backlight0");
    clickBox(editor, "f2_0");
    clickBox(editor, "nav0");
    QVERIFY(first->display()->look().backlight);
    for (int lamp = 0; lamp < 6; ++lamp) QCOMPARE(first->leds()->isLit(lamp), lamp == 1 || lamp == 5);
    QVERIFY(!editor->preview(1)->leds()->isLit(1));
    QVERIFY(editor->preview(1)->relay() == nullptr);
    editor->reject();
}

QTEST_MAIN(PanelPictureTest)
#include "PanelPictureTest.moc"
