/*
 * Reads zelhost's options from the command line and from configuration entries through one table,
 * kOptions, so both sources share the same ranges and messages. parseHostOptions() walks the
 * arguments and applyConfigEntry() takes one entry of a file; each finds the option's row, works
 * out its value and calls the row's Apply. Errors travel as strings, where empty means success.
 * loadHostOptions() parses the command line once to find the file, applies the file to fresh
 * options, then parses the command line again over them. checkHostOptions() comes last, because it
 * judges settings that may come from either source.
 */
#include "zelhost/HostOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>

namespace zel {
namespace {

// Accepts a decimal number only when it fills the whole text and lies from `low` to `high`; `out`
// keeps its old value otherwise. from_chars skips no blanks and takes no '+', so " 80" and "+80"
// are refused.
template <typename Number>
bool readNumber(const std::string& text, Number low, Number high, Number& out) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "8080x" stops before the x and fails on `end`; 70000 read as a 16-bit number fails on
    // `error`, before the range is looked at.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

// Splits "--name=value" into name and value; "--name" keeps an empty value.
std::pair<std::string, std::optional<std::string>> splitOption(const std::string& argument) {
    // Only the first '=' splits, so a value may hold more of them. "--port=" gives an empty value,
    // which is not the same as the missing value of "--port": only the latter lets the next
    // argument be taken.
    auto equals = argument.find('=');
    if (equals == std::string::npos) return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// "[ADDR:]PORT" of --http; false when it is not one.
bool readHttpAddress(const std::string& text, HostOptions& options) {
    // The last colon splits, so the colons of an IPv6 address stay with it: "::1:8080" gives "::1"
    // and 8080. With a port alone the address set so far is kept, which may be the one from the
    // file.
    std::size_t colon = text.rfind(':');
    std::string address = colon == std::string::npos ? options.httpAddress : text.substr(0, colon);
    std::uint16_t port = 0;
    // Without a colon, npos + 1 wraps to 0 and substr() yields the whole text. ":8080" is refused
    // for its empty address. Nothing is stored until both parts are good.
    if (address.empty() || !readNumber<std::uint16_t>(text.substr(colon + 1), 0, 65535, port)) return false;
    options.httpAddress = address;
    options.httpPort = port;
    return true;
}

// What an option takes after its name on the command line.
enum class Takes { Nothing, Value, InlineValue };
// Where an option may be given.
enum class Where { Both, CommandLine, ConfigFile };

// Sets what `value` says; empty when taken, otherwise why not. `name` is the
// option as the user spelled it ("--port" on the command line, "port" in a
// file). A flag gets "on" or "off"; --simulate without its inline value
// comes as "keyboard".
using Apply = std::string (*)(HostOptions& options, const std::string& value, const std::string& name);

// One row per option; the parsers act on `takes` and `where` before they call `apply`, so an Apply
// need not check where its value came from.
struct OptionSpec {
    std::string_view name;  // without the dashes
    Takes takes;
    Where where;
    Apply apply;
};

// Returns `why` for an empty value and leaves `target` as it was.
std::string nonEmpty(std::string& target, const std::string& value, const std::string& why) {
    if (value.empty()) return why;
    target = value;
    return {};
}

// Lambdas without captures convert to the plain function pointer Apply, but only if they return
// exactly std::string; hence `return std::string()` for success, where `return ""` would not
// compile.
const std::array kOptions{
    OptionSpec{"help", Takes::Nothing, Where::CommandLine,
               [](HostOptions& o, const std::string&, const std::string&) {
                   // Does not end the parsing: an unknown option after --help still makes the
                   // whole command line fail.
                   o.showHelp = true;
                   return std::string();
               }},
    OptionSpec{"version", Takes::Nothing, Where::CommandLine,
               [](HostOptions& o, const std::string&, const std::string&) {
                   o.showVersion = true;
                   return std::string();
               }},
    OptionSpec{"config", Takes::Value, Where::CommandLine,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   if (value.empty()) return name + " needs a file, e.g. /etc/zelcor/zelhost.conf";
                   o.configFile = value;
                   return std::string();
               }},
    OptionSpec{"no-tray", Takes::Nothing, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string&) {
                   // The file can say "off", the command line cannot, as a flag takes no value
                   // there. So "no-tray = yes" in the file cannot be undone by an argument.
                   o.noTray = value == "on";
                   return std::string();
               }},
    OptionSpec{"wait", Takes::Nothing, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string&) {
                   o.waitForModule = value == "on";
                   return std::string();
               }},
    OptionSpec{"simulate", Takes::InlineValue, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   // A bare --simulate arrives here as "keyboard". The mode must be joined with
                   // '=': in "--simulate flasher" the second word is read as an option of its own
                   // and refused.
                   if (value == "keyboard") {
                       o.simulate = SimulatedMode::Keyboard;
                   } else if (value == "flasher") {
                       o.simulate = SimulatedMode::Flasher;
                   } else {
                       return name + " takes keyboard or flasher, not '" + value + "'";
                   }
                   return std::string();
               }},
    OptionSpec{"port", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   // The type is named because the literals are int and the port is not, so it
                   // could not be deduced. 0 is allowed and means a free port is picked.
                   if (readNumber<std::uint16_t>(value, 0, 65535, o.port)) return std::string();
                   return name + " needs a TCP port from 0 to 65535";
               }},
    OptionSpec{"listen", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   return nonEmpty(o.listenAddress, value, name + " needs an IP address, e.g. 0.0.0.0 or ::");
               }},
    OptionSpec{"http", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   if (readHttpAddress(value, o)) return std::string();
                   return name + " needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080";
               }},
    OptionSpec{"http-host", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   if (value.empty()) return name + " needs a host name, e.g. panel.local";
                   // Adds to the list where the other options overwrite. parseHostOptions()
                   // empties the list before the first name from the command line.
                   o.httpHosts.push_back(value);
                   return std::string();
               }},
    OptionSpec{"debug", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   if (readNumber(value, 0, 5, o.debugLevel)) return std::string();
                   return name + " needs a level from 0 to 5";
               }},
    OptionSpec{"device", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   return nonEmpty(o.device, value, name + " needs a hidraw node such as /dev/hidraw3, or hidraw3");
               }},
    OptionSpec{"max-clients", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   if (!readNumber(value, 1, 100000, o.maxClients)) return name + " needs a number from 1 to 100000";
                   // Set for a number from the file as well. fitClientsToDescriptors() then
                   // reports a number that does not fit as an error instead of lowering it.
                   o.maxClientsGiven = true;
                   return std::string();
               }},
    OptionSpec{"echo-lines", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   // Takes a value on the command line too, so it is no flag and flagValue() never
                   // sees it: "yes" or "On" is refused even in the file.
                   if (value != "on" && value != "off") return name + " takes on or off";
                   o.echoLines = value == "on";
                   return std::string();
               }},
    OptionSpec{"mqtt", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   // Only host, port and tls come from the URL, so the user, password and other
                   // MQTT settings given before it stay. A host that is set is also what
                   // checkHostOptions() takes as MQTT being wanted.
                   mqtt::BrokerUrlResult url = mqtt::parseBrokerUrl(value);
                   if (!url.url) return name + ": " + url.error + " (e.g. mqtt://localhost)";
                   o.mqtt.host = url.url->host;
                   o.mqtt.port = url.url->port;
                   o.mqtt.tls = url.url->tls;
                   return std::string();
               }},
    OptionSpec{"mqtt-user", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   return nonEmpty(o.mqtt.user, value, name + " needs a user name");
               }},
    // On a command line any user of the machine could read it in the process list.
    OptionSpec{"mqtt-password", Takes::Value, Where::ConfigFile,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   return nonEmpty(o.mqtt.password, value, name + " is empty");
               }},
    OptionSpec{"mqtt-ca", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   return nonEmpty(o.mqtt.caFile, value, name + " needs the file of a certificate authority");
               }},
    OptionSpec{"mqtt-id", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   // Checked before it is stored. An id that is never given stays empty here and
                   // gets its default in checkHostOptions().
                   if (std::string problem = mqtt::mqttIdProblem(value); !problem.empty()) return name + ": " + problem;
                   o.mqtt.id = value;
                   return std::string();
               }},
    OptionSpec{"mqtt-prefix", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   // `name` goes along so that the message can use the option as the user spelled
                   // it; the prefix is stored only when there is no problem.
                   std::string problem = mqtt::topicPrefixProblem(value, name);
                   if (problem.empty()) o.mqtt.prefix = value;
                   return problem;
               }},
    OptionSpec{"mqtt-discovery-prefix", Takes::Value, Where::Both,
               [](HostOptions& o, const std::string& value, const std::string& name) {
                   std::string problem = mqtt::topicPrefixProblem(value, name);
                   if (problem.empty()) o.mqtt.discoveryPrefix = value;
                   return problem;
               }},
    OptionSpec{"mqtt-forget", Takes::Nothing, Where::CommandLine,
               [](HostOptions& o, const std::string&, const std::string&) {
                   // Needs a broker, but that may be named by a later argument or in the file, so
                   // checkHostOptions() tests it once everything is read.
                   o.mqttForget = true;
                   return std::string();
               }},
};

// Matches the full name without dashes; abbreviations are not found. The pointer leads into the
// constant table and stays valid, and is null for an unknown name.
const OptionSpec* findOption(std::string_view name) {
    auto found = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionSpec& o) { return o.name == name; });
    return found == kOptions.end() ? nullptr : &*found;
}

// A flag's value in a configuration file.
std::optional<std::string> flagValue(std::string value) {
    // The parameter is unsigned char because tolower() is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    // All spellings become the "on" and "off" that the flags' Apply functions compare with, so
    // "Yes" and "1" act alike.
    if (value == "yes" || value == "true" || value == "on" || value == "1") return "on";
    if (value == "no" || value == "false" || value == "off" || value == "0") return "off";
    return std::nullopt;
}

}  // namespace

// Applies the arguments in order over `start`, so a later one wins over an earlier one and over
// the file. The work is done on a local copy: after an error the result holds no options at all,
// not half-applied ones.
HostOptionsResult parseHostOptions(const std::vector<std::string>& arguments, HostOptions start) {
    HostOptions options = std::move(start);
    // The command line's --http-host names replace those of a file.
    bool hostsReplaced = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        auto fail = [&](const std::string& why) { return HostOptionsResult{std::nullopt, why}; };
        auto [spelled, inlineValue] = splitOption(arguments[i]);
        // The only short option; any other argument that does not start with "--" is refused as
        // unknown, including plain words.
        if (spelled == "-h") spelled = "--help";
        const OptionSpec* spec = spelled.starts_with("--") ? findOption(std::string_view(spelled).substr(2)) : nullptr;
        if (spec == nullptr) return fail("unknown option '" + arguments[i] + "'");
        // Refused before the value is looked at, and the message names only the option, so it does
        // not repeat a password typed after '='.
        if (spec->where == Where::ConfigFile) {
            return fail(spelled + " is not taken on the command line, where every user of the machine can read it: "
                        "put it in the configuration file (" + std::string(spec->name) +
                        " = ..., a file only its owner can read: chmod 600)");
        }
        std::string value;
        // A flag gets "on", an inline option its joined value or "keyboard", and the rest a joined
        // value or else the next argument, whatever that looks like.
        if (spec->takes == Takes::Nothing) {
            if (inlineValue) return fail(spelled + " takes no value");
            value = "on";
        } else if (spec->takes == Takes::InlineValue) {
            value = inlineValue.value_or("keyboard");
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // Moves `i` on as well, so the loop does not read the value as an option. When no
            // argument is left, `value` stays empty and the option's own check reports it: a final
            // "--port" gives "--port needs a TCP port from 0 to 65535".
            value = arguments[++i];
        }
        // Happens once per call, so several names on the command line add up: a and b from the
        // file with --http-host c --http-host d leave c and d.
        if (spec->name == "http-host" && !hostsReplaced) {
            options.httpHosts.clear();
            hostsReplaced = true;
        }
        if (std::string error = spec->apply(options, value, spelled); !error.empty()) return fail(error);
    }
    return {options, {}};
}

// Unlike parseHostOptions(), this changes the caller's `options` directly, so entries applied
// before a failing one remain there. `name` comes without dashes, as in the table.
std::string applyConfigEntry(HostOptions& options, const std::string& name, const std::string& value) {
    const OptionSpec* spec = findOption(name);
    // An option meant for the command line alone, such as config, gets the same answer as a
    // misspelled key.
    if (spec == nullptr || spec->where == Where::CommandLine) return "unknown key '" + name + "'";
    if (spec->takes == Takes::Nothing) {
        std::optional<std::string> flag = flagValue(value);
        if (!flag) return name + " takes yes or no, not '" + value + "'";
        return spec->apply(options, *flag, name);
    }
    // A bare --simulate means keyboard, but "simulate =" in a file is refused. Empty values of
    // Takes::Value options are left to their Apply functions.
    if (spec->takes == Takes::InlineValue && value.empty()) return name + " needs a value";
    return spec->apply(options, value, name);
}

// Judges the options as a whole and fills in the MQTT id, so it must run on the merged options and
// before they are used. Without a broker the other MQTT settings are not checked and cause no
// error; only --mqtt-forget does.
std::string checkHostOptions(HostOptions& options) {
    if (options.mqtt.host.empty()) {
        if (options.mqttForget) return "--mqtt-forget needs the broker: --mqtt URL, or mqtt in the configuration file";
        return {};
    }
    // Filled in first, so that mqttSettingsProblem() sees the id that will be used.
    if (options.mqtt.id.empty()) options.mqtt.id = mqtt::defaultMqttId();
    return mqtt::mqttSettingsProblem(options.mqtt);
}

// Nothing here is derived from kOptions: a new option, or a changed range such as the 0 to 5 of
// --debug, has to be written in both places.
std::string hostUsage() {
    return "Usage: zelhost [OPTION]...\n"
           "Serves the line protocol over TCP for the ZELCOR display module, and writes\n"
           "the module's start-up screen when it finds it. Without a module it serves all\n"
           "the same and takes the module when it is plugged in. On a desktop with a system\n"
           "tray it shows an icon whose menu ends it; otherwise it runs as a plain service\n"
           "until SIGINT or SIGTERM.\n"
           "\n"
           "Options:\n"
           "  --port N              TCP port to serve on (default 10000; 0 picks a free one,\n"
           "                        which the line \"Server socket started: N\" names)\n"
           "  --listen ADDR         address to listen on (default 127.0.0.1; ::1 is IPv6's\n"
           "                        loopback; 0.0.0.0, or :: for IPv6 and IPv4, opens it\n"
           "                        to the network: the protocol has no log-in)\n"
           "  --http [ADDR:]PORT    serve the web panel on PORT (ADDR defaults to 127.0.0.1;\n"
           "                        0 picks a free port, named by \"Web panel started: ...\")\n"
           "  --http-host NAME      a further host name the web panel answers to (repeatable)\n"
           "  --no-tray             run without a tray icon, even on a desktop\n"
           "  --simulate[=MODE]     serve a built-in virtual module (keyboard or flasher mode)\n"
           "  --wait                accepted for older command lines; zelhost always serves\n"
           "                        at once and waits for the module\n"
           "  --device PATH         the module at this hidraw node (/dev/hidraw3, a udev link\n"
           "                        to it, or its name hidraw3) when several are plugged in\n"
           "  --max-clients N       refuse connections beyond N clients (default 256, lowered\n"
           "                        when the descriptor limit cannot hold them; a larger N\n"
           "                        than the limit holds is a usage error)\n"
           "  --echo-lines on|off   write every line a client sends to standard output\n"
           "                        (default on; the installed configuration turns it off)\n"
           "  --mqtt URL            join the MQTT broker at mqtt://HOST[:1883] or\n"
           "                        mqtts://HOST[:8883] (off unless given); Home Assistant\n"
           "                        finds the display there\n"
           "  --mqtt-user NAME      the broker's user; its mqtt-password goes in the\n"
           "                        configuration file only, never on the command line\n"
           "  --mqtt-ca FILE        the authority of an mqtts:// broker's certificate\n"
           "                        (default: the system's)\n"
           "  --mqtt-id ID          the device's name on the broker: a-z, 0-9, _ and -\n"
           "                        (default: the host name's first label)\n"
           "  --mqtt-prefix PREFIX  topics are PREFIX/ID/... (default zelcor)\n"
           "  --mqtt-discovery-prefix PREFIX\n"
           "                        Home Assistant's discovery topics (default homeassistant)\n"
           "  --mqtt-forget         empty the device's retained topics on the broker, so\n"
           "                        Home Assistant removes it, and exit\n"
           "  --config FILE         read the options from FILE (default\n"
           "                        /etc/zelcor/zelhost.conf when it exists): name = value\n"
           "                        lines with the long option names; the command line\n"
           "                        wins over the file\n"
           "  --debug N             debug log level 0 to 5 (default 0)\n"
           "  -h, --help            show this help and exit\n"
           "  --version             show the version and exit\n"
           "\n"
           "Exit status: 0 after SIGINT, SIGTERM or the menu's Exit; 1 when it cannot serve\n"
           "(the line server or the web panel cannot listen, the virtual module cannot\n"
           "start, no descriptors are left for clients, --mqtt-forget failed); 2 on a\n"
           "usage error or a mistake in the configuration file.\n"
           "\n"
           "Environment:\n"
           "  ZELCOR_HID_ROOT       where to look for the module instead of / (a virtual module)\n"
           "  ZELHOST_TRAY_REPORT   when set, the tray icon reports its tooltip and menu items\n"
           "                        on standard output once shown, and each opening of its menu\n";
}

// Ends with a newline, as hostUsage() does, so it can be printed as it is.
std::string hostVersion() { return "zelhost 1.0.0\n"; }

}  // namespace zel
