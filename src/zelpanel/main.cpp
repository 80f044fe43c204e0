#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/DebugLog.h"
#include "runtime/Networking.h"
#include "zelpanel/ConnectDialog.h"
#include "zelpanel/PanelOptions.h"
#include "zelpanel/PanelState.h"
#include "zelpanel/PanelWindow.h"

int main(int argc, char** argv) {
    using namespace zel;
    // The options that need no display come first, before Qt looks for one.
    PanelOptions options = PanelOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "zelpanel: %s\n%s", options.error.c_str(), PanelOptions::usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(PanelOptions::usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", PanelState::kVersionText);
        return 0;
    }

    // The panel keeps no debug log: the socket layer's messages go nowhere.
    DebugLog::setChannel({});
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    if (!startNetworking(1, 1)) {
        QMessageBox::critical(nullptr, QString::fromLatin1(PanelState::kTitle),
                              QString::fromLatin1(PanelState::kSocketsFailed));
        return 1;
    }
    PanelWindow window;
    ServerAddress start = startingServer(options);
    bool connected = reachServerAtStart(
        options, [&] { return window.connectTo(start.host, start.port); },
        [&] { return window.initialise(start.host, start.port); });
    if (connected) window.exec();
    stopNetworking();
    return 0;
}
