#include "zelhost/TrayFace.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>

#include "runtime/SignalWatch.h"

namespace zel {
namespace {

constexpr int kSplashMs = 1500;
const char* const kTooltip = "ZELCOR TCP/IP Server";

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

int runTrayFace(int argc, char** argv, SignalWatch& signalWatch, const TrayCallbacks& callbacks, bool& trayWasAvailable) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    trayWasAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayWasAvailable) return 0;

    QIcon icon(":/zelhost/zelcor.png");
    app.setWindowIcon(icon);

    QSystemTrayIcon tray(icon);
    tray.setToolTip(kTooltip);
    QMenu menu;
    QAction* exitAction = menu.addAction("&Exit");
    QObject::connect(exitAction, &QAction::triggered, &app, &QApplication::quit);
    tray.setContextMenu(&menu);  // left clicks do nothing: no activated() handler

    // SIGINT and SIGTERM end the program the same way as the menu item.
    QSocketNotifier signalNotifier(signalWatch.descriptor(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QApplication::quit);

    QLabel* splash = makeSplash();
    splash->show();
    QTimer::singleShot(kSplashMs, splash, [splash, &tray] {
        tray.show();
        splash->close();
    });

    callbacks.startService();  // the service works on threads of its own
    int status = app.exec();
    tray.hide();
    callbacks.stopService();
    return status;
}

}  // namespace zel
