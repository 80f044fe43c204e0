// zelhost: serves the ZELCOR display module over TCP, from the notification
// area on a desktop or as a plain service.
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/DebugLog.h"
#include "runtime/SignalWatch.h"
#include "zelhost/HostOptions.h"
#include "zelhost/HostService.h"

#ifdef ZEL_HAVE_TRAY
#include "zelhost/TrayFace.h"
#endif

#if defined(ZEL_HAVE_TRAY) && defined(__SANITIZE_ADDRESS__)
// The D-Bus library under the tray icon keeps one message buffer until the
// process ends; the leak checker of a sanitized build would report it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

int runPlainService(zel::HostService& service, zel::SignalWatch& signalWatch) {
    service.start();
    signalWatch.wait();
    service.shutDown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every line reaches a pipe or a log file as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    zel::HostOptionsResult parsed = zel::parseHostOptions(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "zelhost: %s\nTry 'zelhost --help' for more information.\n", parsed.error.c_str());
        return 2;
    }
    const zel::HostOptions& options = *parsed.options;
    if (options.showHelp) {
        std::fputs(zel::hostUsage().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::fputs(zel::hostVersion().c_str(), stdout);
        return 0;
    }
    zel::DebugLog::setLevel(options.debugLevel);

    zel::SignalWatch signalWatch;
    zel::HostService service(options);
    if (!service.prepare()) return 1;
#ifdef ZEL_HAVE_TRAY
    if (!options.noTray && zel::displayPresent()) {
        bool trayAvailable = false;
        zel::TrayCallbacks callbacks{[&service] { service.start(); }, [&service] { service.shutDown(); }};
        int status = zel::runTrayFace(argc, argv, signalWatch, callbacks, trayAvailable);
        if (trayAvailable) return status;
    }
#endif
    return runPlainService(service, signalWatch);
}
