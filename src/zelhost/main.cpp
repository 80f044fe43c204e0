// zelhost: serves the ZELCOR display module over TCP, from the notification
// area on a desktop or as a plain service.
#include <cstdio>
#include <string>
#include <vector>

#include "mqtt/MqttBridge.h"
#include "runtime/DebugLog.h"
#include "runtime/DescriptorLimit.h"
#include "runtime/SignalWatch.h"
#include "zelhost/ClientBudget.h"
#include "zelhost/ConfigFile.h"
#include "zelhost/HostOptions.h"
#include "zelhost/HostService.h"

#ifdef ZEL_HAVE_TRAY
#include "zelhost/TrayFace.h"
#include "zelhost/TrayLookupLimit.h"
#endif

#if defined(ZEL_HAVE_TRAY) && defined(__SANITIZE_ADDRESS__)
// The D-Bus library under the tray icon keeps one message buffer until the
// process ends; the leak checker of a sanitized build would report it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

constexpr int kUsageError = 2;
constexpr int kCannotServe = 1;

int runPlainService(zel::HostService& service, zel::SignalWatch& signalWatch) {
    signalWatch.wait();
    service.shutDown();
    return 0;
}

#ifdef ZEL_HAVE_TRAY
// The tray's face when the display has a tray and answers in time; else the
// plain service. A signal ends the program at any moment of the look.
int runFace(int argc, char** argv, zel::HostService& service, zel::SignalWatch& signalWatch) {
    using Outcome = zel::TrayLookupLimit::Outcome;
    zel::TrayLookupLimit limit(signalWatch, [&service] { service.finish(); });
    Outcome outcome = Outcome::NoTray;
    zel::TrayCallbacks callbacks{[&](bool trayFound) {
                                     outcome = limit.settle(trayFound);
                                     return outcome == Outcome::Tray;
                                 },
                                 [&service] { service.shutDown(); }};
    std::optional<int> status = zel::runTrayFace(argc, argv, signalWatch, callbacks);
    if (status) return *status;
    if (outcome == Outcome::WatchInCharge) {
        limit.waitUntilStopped();
        return 0;
    }
    std::printf("No system tray: zelhost runs as a plain service\n");
    return runPlainService(service, signalWatch);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Every line reaches a pipe or a log file as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    zel::HostOptionsLoad loaded = zel::loadHostOptions(arguments);
    if (!loaded.notice.empty()) std::fprintf(stderr, "%s\n", loaded.notice.c_str());
    if (!loaded.options) {
        std::fprintf(stderr, "zelhost: %s\n", loaded.error.c_str());
        if (loaded.usageError) std::fprintf(stderr, "Try 'zelhost --help' for more information.\n");
        return kUsageError;
    }
    zel::HostOptions options = *loaded.options;
    if (options.showHelp) {
        std::fputs(zel::hostUsage().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::fputs(zel::hostVersion().c_str(), stdout);
        return 0;
    }
    zel::DebugLog::setLevel(options.debugLevel);
    if (options.mqttForget) return zel::mqtt::forgetMqttDevice(options.mqtt) ? 0 : kCannotServe;

    zel::ClientBudget budget = zel::fitClientsToDescriptors(options, zel::raiseDescriptorLimit());
    if (!budget.error.empty()) {
        std::fprintf(stderr, "zelhost: %s\n", budget.error.c_str());
        return options.maxClientsGiven ? kUsageError : kCannotServe;
    }
    if (!budget.lowered.empty()) zel::DebugLog::print(0, "%s\n", budget.lowered.c_str());
    options.maxClients = budget.maxClients;

    zel::SignalWatch signalWatch;
    zel::HostService service(options);
    if (!service.prepare()) return kCannotServe;
    service.start();
#ifdef ZEL_HAVE_TRAY
    if (!options.noTray && zel::displayPresent()) return runFace(argc, argv, service, signalWatch);
#endif
    return runPlainService(service, signalWatch);
}
