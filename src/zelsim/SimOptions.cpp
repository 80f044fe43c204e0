/*
 * Turns the words of the command line into a SimOptions value or a reason for the user, and holds
 * the help and version texts. parseSimOptions walks the words once from left to right, deals with
 * the flags that take no value itself and hands an option together with its value to readValue,
 * which writes into the options being built. Rules that involve more than one option are checked
 * after the walk, so the order of the options does not matter to them. Nothing is printed here:
 * the caller acts on the result.
 */
#include "zelsim/SimOptions.h"

#include "zelsim/ControlText.h"

namespace zel::sim {
namespace {

// A minute per answer is far beyond any real module; the limit also keeps the value in 32 bits.
constexpr std::uint64_t kLatencyLimitUs = 60000000;
// Slot N sits on USB port 1-(N+1), so slot 63 is port 1-64.
constexpr std::uint64_t kHighestSlot = 63;

// Reads the value of one option into `options`; the reason when it is not one.
std::optional<std::string> readValue(const std::string& option, const std::string& value, SimOptions& options) {
    // The last branch takes whatever is left to be --slot, without testing the name. It relies on
    // knownOption in parseSimOptions, so a new option needs its name there and its own branch
    // before that one.
    if (option == "--root") {
        options.root = value;
    } else if (option == "--mode") {
        std::optional<Mode> mode = modeFromName(value);
        if (!mode) return "--mode is keyboard or flasher";
        options.mode = *mode;
    } else if (option == "--usbredir") {
        // An empty path would otherwise pass for "no --usbredir given" and quietly select the
        // socket face.
        if (value.empty()) return "--usbredir takes the path of a Unix socket";
        options.usbredir = value;
    } else if (option == "--latency-us") {
        std::optional<std::uint64_t> latency = parseDecimal(value);
        if (!latency || *latency > kLatencyLimitUs) return "--latency-us takes microseconds up to 60000000";
        options.latencyUs = static_cast<std::uint32_t>(*latency);
    } else {
        std::optional<std::uint64_t> slot = parseDecimal(value);
        // Compared in 64 bits before the cast: 4294967296 would become slot 0 if it were narrowed
        // first.
        if (!slot || *slot > kHighestSlot) return "--slot takes a number from 0 to 63";
        options.slot = static_cast<unsigned>(*slot);
    }
    return std::nullopt;
}

}  // namespace

SimOptionsResult parseSimOptions(const std::vector<std::string>& arguments) {
    SimOptions options;
    auto fail = [](const std::string& why) { return SimOptionsResult{std::nullopt, why}; };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Words before this one have already been judged: "--bogus --help" is an error, "--help
        // --bogus" shows the help. The checks after the loop are skipped, so root may be empty in
        // this result.
        if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
            return {options, {}};
        }
        if (argument == "--version") {
            options.showVersion = true;
            return {options, {}};
        }
        if (argument == "--no-out-endpoint") {
            options.outEndpoint = false;
            continue;
        }
        bool knownOption = argument == "--root" || argument == "--mode" || argument == "--latency-us" ||
                           argument == "--slot" || argument == "--usbredir";
        if (!knownOption) return fail("unknown option " + argument);
        // The next word is taken as the value whatever it looks like: "--root --mode" makes
        // "--mode" the directory.
        if (i + 1 >= arguments.size()) return fail("missing value after " + argument);
        // The increment steps over the value, so the loop goes on with the next option. An option
        // given twice keeps its last value.
        if (auto why = readValue(argument, arguments[++i], options)) return fail(*why);
    }
    if (options.root.empty()) return fail("--root DIR is required");
    if (!options.outEndpoint && options.usbredir.empty()) return fail("--no-out-endpoint needs --usbredir");
    return {options, {}};
}

// Limits and defaults are written out by hand here and have to follow readValue and the initial
// values in SimOptions.
std::string simUsage() {
    return "usage: zelsim --root DIR [--mode keyboard|flasher] [--latency-us N] [--slot N]\n"
           "              [--usbredir PATH [--no-out-endpoint]]\n"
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
           "  --usbredir PATH   present the module instead as a full-speed USB device to a virtual\n"
           "                    machine whose usb-redir chardev listens on the Unix socket PATH\n"
           "                    (waits up to 10 s for it); DIR then holds only the control socket\n"
           "  --no-out-endpoint with --usbredir: no interrupt OUT endpoint, so output reports\n"
           "                    arrive as SET_REPORT on the control endpoint\n"
           "  -h, --help        show this help and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "Control commands (one reply line each: ok, ok JSON, or error REASON):\n"
           "  key K1 K2 | ir B1 B2 ... | send HEXBYTES | state | peek MEM ADDR LEN\n"
           "  poke MEM ADDR HEXBYTES | history N | mute on|off | unplug | unplug-after N\n"
           "  plug [node N] [port BUS-PORT] [unreadable] | chmod OCTAL\n"
           "  switch keyboard|flasher | received | overflowed | wait N MS | wait-present MODE MS\n"
           "  fault lying-descriptor on|off (--usbredir; from the next plug)\n"
           "  (MEM: flash, inte, exte; ADDR and bytes hexadecimal; LEN, N, MS decimal)\n";
}

std::string simVersion() { return "zelsim 1.0.0\n"; }

}  // namespace zel::sim
