// zelsim: the virtual module, presented under a directory that programs use as
// their HID root (ZELCOR_HID_ROOT).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/SignalWatch.h"
#include "zelsim/ControlText.h"
#include "zelsim/ModuleHost.h"

namespace {

constexpr const char* kUsage =
    "usage: zelsim --root DIR [--mode keyboard|flasher] [--latency-us N] [--slot N]\n"
    "\n"
    "Presents a virtual ZEL-COR-20x2 module under DIR: the sysfs entries of its\n"
    "hidraw interface under DIR/sys, the interface at DIR/dev/hidraw0 (a Unix\n"
    "seqpacket socket) and a control socket at DIR/control. Programs run with\n"
    "ZELCOR_HID_ROOT=DIR find and open it. Runs until SIGINT or SIGTERM, then\n"
    "removes what it created.\n"
    "\n"
    "  --root DIR        the directory that stands in for / (created if missing)\n"
    "  --mode MODE       keyboard (default) or flasher\n"
    "  --latency-us N    each answer leaves N microseconds after its request (default 0)\n"
    "  --slot N          one of several modules under DIR: DIR/dev/hidrawN on USB port\n"
    "                    1-(N+1), control socket DIR/controlN (slot 0, the default: DIR/control)\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Control commands (one reply line each: ok, ok JSON, or error REASON):\n"
    "  key K1 K2 | ir B1 B2 ... | send HEXBYTES | state | peek MEM ADDR LEN\n"
    "  poke MEM ADDR HEXBYTES | history N | mute on|off | unplug | unplug-after N | plug\n"
    "  switch keyboard|flasher | received | overflowed | wait N MS | wait-present MODE MS\n"
    "  (MEM: flash, inte, exte; ADDR and bytes hexadecimal; LEN, N, MS decimal)\n";

struct Options {
    std::string root;
    zel::sim::Mode mode = zel::sim::Mode::Keyboard;
    std::uint32_t latencyUs = 0;
    unsigned slot = 0;
};

int usageError(const char* reason) {
    std::fprintf(stderr, "zelsim: %s\n%s", reason, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("zelsim 1.0.0\n", stdout);
            return 0;
        }
        bool knownOption =
            argument == "--root" || argument == "--mode" || argument == "--latency-us" || argument == "--slot";
        if (!knownOption) return usageError(("unknown option " + argument).c_str());
        if (i + 1 >= argc) return usageError(("missing value after " + argument).c_str());
        std::string value = argv[++i];
        if (argument == "--root") {
            options.root = value;
        } else if (argument == "--mode") {
            std::optional<zel::sim::Mode> mode = zel::sim::modeFromName(value);
            if (!mode) return usageError("--mode is keyboard or flasher");
            options.mode = *mode;
        } else if (argument == "--latency-us") {
            std::optional<std::uint64_t> latency = zel::sim::parseDecimal(value);
            if (!latency || *latency > 60000000) return usageError("--latency-us takes microseconds up to 60000000");
            options.latencyUs = static_cast<std::uint32_t>(*latency);
        } else if (argument == "--slot") {
            std::optional<std::uint64_t> slot = zel::sim::parseDecimal(value);
            if (!slot || *slot > 63) return usageError("--slot takes a number from 0 to 63");
            options.slot = static_cast<unsigned>(*slot);
        }
    }
    if (options.root.empty()) return usageError("--root DIR is required");

    std::error_code failure;
    std::string root = std::filesystem::absolute(options.root, failure).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    zel::SignalWatch signals;  // before the module's thread, which then never sees the signals
    zel::sim::ModuleHost host(root, options.mode, options.latencyUs, options.slot);
    if (!host.ok()) {
        std::fprintf(stderr, "zelsim: %s\n", host.error().c_str());
        return 1;
    }
    std::printf("zelsim ready: ZELCOR_HID_ROOT=%s\n", root.c_str());
    std::fflush(stdout);
    signals.wait();
    return 0;  // the host removes what it created as it goes
}
