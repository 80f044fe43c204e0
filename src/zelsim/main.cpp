// zelsim: the virtual module, presented under a directory that programs use as
// their HID root (ZELCOR_HID_ROOT).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/SignalWatch.h"
#include "zelsim/ModuleHost.h"
#include "zelsim/SimOptions.h"
#include "zelsim/UsbRedirEndpoint.h"

int main(int argc, char** argv) {
    using namespace zel::sim;
    SimOptionsResult parsed = parseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "zelsim: %s\n%s", parsed.error.c_str(), simUsage().c_str());
        return 2;
    }
    const SimOptions& options = *parsed.options;
    if (options.showHelp) {
        std::fputs(simUsage().c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::fputs(simVersion().c_str(), stdout);
        return 0;
    }

    std::error_code failure;
    std::string root = std::filesystem::absolute(options.root, failure).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    zel::SignalWatch signals;  // before the module's thread, which then never sees the signals
    FaceMaker face;
    if (!options.usbredir.empty()) face = usbRedirFace(UsbRedirTarget{options.usbredir, options.outEndpoint});
    ModuleHost host(root, options.mode, options.latencyUs, options.slot, face);
    if (!host.ok()) {
        std::fprintf(stderr, "zelsim: %s\n", host.error().c_str());
        return 1;
    }
    std::printf("zelsim ready: ZELCOR_HID_ROOT=%s\n", root.c_str());
    std::fflush(stdout);
    signals.wait();
    return 0;  // the host removes what it created as it goes
}
