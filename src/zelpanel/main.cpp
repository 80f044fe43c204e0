#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/DebugLog.h"
#include "runtime/Networking.h"
#include "zelpanel/ConnectDialog.h"
#include "zelpanel/PanelOptions.h"
#include "zelpanel/PanelState.h"
#include "zelpanel/PanelWindow.h"

namespace {

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt aborts the program when it cannot reach the display. Unless the user
// chose a platform, it is offered the offscreen one as the last choice, which
// tells that no display answered, and the panel says so in one line instead.
// Null when the user chose.
const char* platformsWithFallback() {
    if (environmentSet("QT_QPA_PLATFORM")) return nullptr;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    bool waylandSession = session != nullptr && std::strcmp(session, "wayland") == 0;
    if (environmentSet("WAYLAND_DISPLAY") && (waylandSession || !environmentSet("DISPLAY")))
        return "wayland;xcb;offscreen";
    return "xcb;offscreen";
}

// Without a display the desktop platforms cannot start; offscreen and the like can.
bool displayMissing() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    bool desktopPlatform = chosen == nullptr || *chosen == '\0' || std::strcmp(chosen, "xcb") == 0 ||
                           std::strcmp(chosen, "wayland") == 0;
    return desktopPlatform && !environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY");
}

const char* displayName() {
    const char* name = std::getenv(environmentSet("WAYLAND_DISPLAY") ? "WAYLAND_DISPLAY" : "DISPLAY");
    return name != nullptr ? name : "";
}

}  // namespace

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
    if (displayMissing()) {
        std::fprintf(stderr, "zelpanel: no display to show the panel on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
        return 1;
    }
    const char* platform = platformsWithFallback();
    std::string platformOption = "-platform";
    std::string platformName = platform != nullptr ? platform : "";
    std::vector<char*> qtArguments = {argv[0]};
    if (platform != nullptr) qtArguments.insert(qtArguments.end(), {platformOption.data(), platformName.data()});
    int qtArgc = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    QApplication application(qtArgc, qtArguments.data());
    if (platform != nullptr && QGuiApplication::platformName() == "offscreen") {
        std::fprintf(stderr, "zelpanel: the display %s cannot be reached\n", displayName());
        return 1;
    }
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
