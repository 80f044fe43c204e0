#include "zelhost/TrayFace.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/SignalWatch.h"

namespace zel {
namespace {

constexpr int kSplashMs = 1500;
const char* const kTooltip = "ZELCOR TCP/IP Server";
const char* const kReportVariable = "ZELHOST_TRAY_REPORT";

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt ends the program when its display cannot be reached (a stale DISPLAY,
// say). Offered the offscreen platform as the last choice it starts without
// a tray instead, and the caller runs the plain service. A platform that the
// user chose stands as it is.
const char* platformChoice() {
    if (environmentSet("QT_QPA_PLATFORM")) return nullptr;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    bool waylandSession = session != nullptr && std::strcmp(session, "wayland") == 0;
    if (environmentSet("WAYLAND_DISPLAY") && (waylandSession || !environmentSet("DISPLAY")))
        return "wayland;xcb;offscreen";
    return "xcb;offscreen";
}

// The arguments for QApplication: the program's own, with the platform choice
// put in front of them. QApplication keeps references to both, so they live
// as long as it does.
struct QtArguments {
    std::vector<char*> pointers;
    int count = 0;
    std::string platformOption = "-platform";
    std::string platform;

    QtArguments(int argc, char** argv) {
        pointers.push_back(argv[0]);
        if (const char* choice = platformChoice()) {
            platform = choice;
            pointers.push_back(platformOption.data());
            pointers.push_back(platform.data());
        }
        for (int i = 1; i < argc; ++i) pointers.push_back(argv[i]);
        count = static_cast<int>(pointers.size());
        pointers.push_back(nullptr);
    }
};

bool platformHasNoScreen() {
    QString name = QGuiApplication::platformName();
    return name == "offscreen" || name == "minimal";
}

// A diagnostic for tests and bug reports: with ZELHOST_TRAY_REPORT set, the
// face tells on standard output what its icon holds once it is shown, and
// when the icon's menu opens.
void reportIcon(const QSystemTrayIcon& tray, const QMenu& menu) {
    QStringList items;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) items << action->text();
    }
    std::printf("Tray icon %s: tooltip \"%s\", menu \"%s\"\n", tray.isVisible() ? "shown" : "hidden",
                tray.toolTip().toLocal8Bit().constData(), items.join("\", \"").toLocal8Bit().constData());
    std::fflush(stdout);
}

// The picture window without a title bar, shown while the icon comes up.
QLabel* makeSplash() {
    auto* splash = new QLabel;
    splash->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    splash->setPixmap(QPixmap(":/zelhost/zelhost-splash.png"));
    splash->setAttribute(Qt::WA_DeleteOnClose);
    return splash;
}

}  // namespace

bool displayPresent() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

std::optional<int> runTrayFace(int argc, char** argv, SignalWatch& signalWatch, const TrayCallbacks& callbacks) {
    QtArguments qtArguments(argc, argv);
    QApplication app(qtArguments.count, qtArguments.pointers.data());
    app.setQuitOnLastWindowClosed(false);
    bool trayFound = !platformHasNoScreen() && QSystemTrayIcon::isSystemTrayAvailable();
    if (!callbacks.settle(trayFound)) return std::nullopt;
    const bool report = environmentSet(kReportVariable);

    QIcon icon(":/zelhost/zelcor.png");
    app.setWindowIcon(icon);

    QSystemTrayIcon tray(icon);
    tray.setToolTip(kTooltip);
    QMenu menu;
    QAction* exitAction = menu.addAction("&Exit");
    QObject::connect(exitAction, &QAction::triggered, &app, &QApplication::quit);
    tray.setContextMenu(&menu);  // left clicks do nothing: no activated() handler
    if (report) {
        QObject::connect(&menu, &QMenu::aboutToShow, [] {
            std::printf("Tray menu opened\n");
            std::fflush(stdout);
        });
    }

    // SIGINT and SIGTERM end the program the same way as the menu item.
    QSocketNotifier signalNotifier(signalWatch.descriptor(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QApplication::quit);
    signalWatch.deliverHere();  // Qt's own threads, started by now, keep them blocked

    QPointer<QLabel> splash = makeSplash();
    splash->show();
    // The icon comes up even when the picture was closed early by other means.
    QTimer::singleShot(kSplashMs, &app, [splash, &tray, &menu, report] {
        tray.show();
        if (splash) splash->close();
        if (report) reportIcon(tray, menu);
    });

    int status = app.exec();
    tray.hide();
    callbacks.stopService();
    return status;
}

}  // namespace zel
