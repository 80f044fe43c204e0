/*
 * Turns text commands into calls on the virtual module and gives back replies that start with "ok"
 * or "error". answer() splits the line, handles the short commands itself and passes memory,
 * presence and wait commands to their own methods, which check the arguments before they touch the
 * module. A wait whose condition is not yet met comes back as a HeldWait instead of a reply;
 * ready() tests it again later and readyReply() then words the answer.
 */
#include "zelsim/ControlProtocol.h"

#include <algorithm>

#include "zelsim/ControlText.h"
#include "zelsim/ModuleIdentity.h"

namespace zel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLongestPeek = 4096;
constexpr std::uint64_t kHighestNode = 255;

std::string okJson(const std::string& json) { return "ok " + json; }

// Builds the object by hand in a fixed key order. Everything but the mode and the two rows is
// written as a decimal number, so backlight and relay are not JSON booleans.
std::string stateJson(const ModuleState& state) {
    std::string json = std::string("{\"mode\":\"") + modeName(state.mode) + "\",\"rows\":[" +
                       jsonByteString(state.rows[0]) + "," + jsonByteString(state.rows[1]) + "]";
    json += ",\"leds\":" + std::to_string(state.leds);
    json += ",\"lcd_control\":" + std::to_string(state.lcdControl);
    json += ",\"backlight\":" + std::to_string(state.backlight);
    json += ",\"contrast\":" + std::to_string(state.contrast);
    json += ",\"relay\":" + std::to_string(state.relay);
    json += ",\"fonts\":[";
    // Fonts become an array of arrays, one per glyph with kFontRows numbers each; a comma goes
    // before every element but the first.
    for (std::size_t glyph = 0; glyph < state.fonts.size(); ++glyph) {
        json += glyph == 0 ? "[" : ",[";
        for (std::size_t row = 0; row < kFontRows; ++row) {
            if (row != 0) json += ',';
            json += std::to_string(state.fonts[glyph][row]);
        }
        json += "]";
    }
    return json + "]}";
}

// Gives "[]" when there are no reports.
std::string historyJson(const std::vector<Bytes>& reports) {
    std::string json = "[";
    for (std::size_t i = 0; i < reports.size(); ++i) json += (i == 0 ? "\"" : ",\"") + hexBytes(reports[i]) + "\"";
    return json + "]";
}

// An empty Refusal means the module accepted the command; otherwise it holds the reason shown
// after "error".
std::string outcome(const Refusal& refusal) { return refusal ? "error " + *refusal : "ok"; }

// Four digits at most, so "0644" and "644" both give 6 * 64 + 4 * 8 + 4 = 420. The result can
// exceed 0777, which the chmod command checks itself.
std::optional<std::uint64_t> parseOctal(const std::string& token) {
    if (token.empty() || token.size() > 4) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// A USB port as sysfs names it: bus, then the port on each hub ("1-4", "3-1.2").
bool isUsbPortName(const std::string& text) {
    // Refuses a name without a dash, or with the dash at either end.
    std::size_t dash = text.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == text.size() || text.size() > 32) return false;
    bool digitBefore = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        // Only the first dash separates, and dots count only behind it, so "1-2-3" and "1.2-3" are
        // both refused.
        bool separator = i == dash || (i > dash && c == '.');
        // A separator must follow a digit, which rules out "3-.1" and "3-1..2".
        if (!digit && !(separator && digitBefore)) return false;
        digitBefore = digit;
    }
    // The last character must be a digit, so "3-1." fails here.
    return digitBefore;
}

// "[node N] [port BUS-PORT] [unreadable]", in any order.
std::optional<PlugPlace> parsePlugPlace(std::span<const std::string> arguments) {
    // Without arguments the place keeps its defaults and is still a valid result.
    PlugPlace place;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        bool hasValue = i + 1 < arguments.size();
        // Each word may appear once. A repeated word, a missing value or a bad port name matches
        // no branch and ends in the refusal at the bottom.
        if (word == "node" && hasValue && !place.node) {
            auto node = parseDecimal(arguments[++i]);
            // Checked before the narrowing cast, so 256 is refused rather than cut down.
            if (!node || *node > kHighestNode) return std::nullopt;
            place.node = static_cast<unsigned>(*node);
        } else if (word == "port" && hasValue && !place.usbPort && isUsbPortName(arguments[i + 1])) {
            place.usbPort = arguments[++i];
        } else if (word == "unreadable" && !place.unreadable) {
            place.unreadable = true;
        } else {
            return std::nullopt;
        }
    }
    return place;
}

}  // namespace

// Several commands match only with the right arguments: "state now" or "mute maybe" passes every
// test and ends as an unknown command, without a usage text.
std::variant<std::string, HeldWait> ControlProtocol::answer(const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    if (words.empty()) return "error empty command";
    const std::string& name = words[0];
    // The span points into `words`, so it is valid only during this call and must not be kept in a
    // HeldWait.
    std::span<const std::string> arguments(words.begin() + 1, words.end());

    if (name == "key") {
        auto bytes = parseHexBytes(arguments);
        // Both counts are needed: two bytes written as a single word are refused as well.
        if (arguments.size() != 2 || !bytes || bytes->size() != 2) return "error usage: key K1 K2";
        return outcome(module_.sendInput(keyReport((*bytes)[0], (*bytes)[1]), true));
    }
    if (name == "ir") {
        auto codes = parseHexBytes(arguments);
        // Codes that do not parse and codes that irReport() turns down share the same usage reply.
        std::optional<Bytes> report = codes ? irReport(*codes) : std::nullopt;
        if (!report) return "error usage: ir B1 B2 ... (at most 22 bytes)";
        return outcome(module_.sendInput(*report, true));
    }
    if (name == "send") {
        auto bytes = parseHexBytes(arguments);
        if (!bytes || bytes->empty() || bytes->size() > kLongestSentReport) return "error usage: send HEXBYTES";
        return outcome(module_.sendInput(*bytes, false));
    }
    if (name == "state" && arguments.empty()) return okJson(stateJson(module_.state()));
    if (name == "peek" || name == "poke") return memoryCommand(name, arguments);
    if (name == "history") {
        auto count = arguments.size() == 1 ? parseDecimal(arguments[0]) : std::nullopt;
        if (!count) return "error usage: history N";
        return okJson(historyJson(module_.history(static_cast<std::size_t>(*count))));
    }
    if (name == "mute" && arguments.size() == 1 && (arguments[0] == "on" || arguments[0] == "off")) {
        module_.setMuted(arguments[0] == "on");
        return "ok";
    }
    if (name == "unplug" && arguments.empty()) return outcome(module_.unplug());
    if (name == "plug" || name == "unplug-after" || name == "switch" || name == "chmod") {
        return presenceCommand(name, arguments);
    }
    if (name == "fault" && arguments.size() == 2 && arguments[0] == "lying-descriptor" &&
        (arguments[1] == "on" || arguments[1] == "off")) {
        return outcome(module_.setLyingDescriptor(arguments[1] == "on"));
    }
    // Has to stay behind the exact match above, because it takes every other form of the command.
    if (name == "fault") return "error usage: fault lying-descriptor on|off";
    if (name == "received" && arguments.empty()) return okJson(std::to_string(module_.reportsReceived()));
    if (name == "overflowed" && arguments.empty()) return okJson(std::to_string(module_.overflowed()));
    if (name == "wait" || name == "wait-present") return waitCommand(name, arguments);
    return "error unknown command: " + line;
}

// Memory and address are common to peek and poke, so they are checked once. With fewer than two
// arguments both stay empty, which also guarantees that subspan(2) further down is within bounds.
std::string ControlProtocol::memoryCommand(const std::string& name, std::span<const std::string> arguments) {
    std::optional<Memory> memory = arguments.size() >= 2 ? memoryFromName(arguments[0]) : std::nullopt;
    std::optional<std::uint64_t> address = arguments.size() >= 2 ? parseHex(arguments[1]) : std::nullopt;
    if (!memory || !address) {
        return "error usage: " + name + " flash|inte|exte ADDR " + (name == "peek" ? "LEN" : "HEXBYTES");
    }
    if (name == "peek") {
        // The length is decimal while the address is hexadecimal: "peek flash 10 16" asks for 16
        // bytes from address 0x10. A length of 4096 passes and 4097 is refused before the module
        // is asked.
        auto length = arguments.size() == 3 ? parseDecimal(arguments[2]) : std::nullopt;
        if (!length || *length > kLongestPeek) return "error usage: peek MEM ADDR LEN (LEN up to 4096)";
        auto bytes = module_.peek(*memory, *address, *length);
        if (!bytes) return "error outside the memory";
        return okJson("\"" + hexBytes(*bytes) + "\"");
    }
    auto bytes = parseHexBytes(arguments.subspan(2));
    // An address with no bytes behind it gets the usage reply, so the module is never given an
    // empty write.
    if (!bytes || bytes->empty()) return "error usage: poke MEM ADDR HEXBYTES";
    return module_.poke(*memory, *address, *bytes) ? "ok" : "error outside the memory";
}

// Each branch returns, and whatever name is left at the end is treated as "switch". A new presence
// command therefore needs its own branch here as well as its name in answer().
std::string ControlProtocol::presenceCommand(const std::string& name, std::span<const std::string> arguments) {
    if (name == "plug") {
        std::optional<PlugPlace> place = parsePlugPlace(arguments);
        if (!place) return "error usage: plug [node N] [port BUS-PORT] [unreadable]";
        return outcome(module_.plug(*place));
    }
    if (name == "chmod") {
        auto permissions = arguments.size() == 1 ? parseOctal(arguments[0]) : std::nullopt;
        // The limit is an octal constant, 511 in decimal, so "1777" parses to 1023 and is refused.
        if (!permissions || *permissions > 0777) return "error usage: chmod OCTAL (up to 777)";
        return outcome(module_.setNodePermissions(static_cast<unsigned>(*permissions)));
    }
    if (name == "unplug-after") {
        auto total = arguments.size() == 1 ? parseDecimal(arguments[0]) : std::nullopt;
        if (!total) return "error usage: unplug-after N";
        return outcome(module_.unplugAfter(static_cast<std::size_t>(*total)));
    }
    std::optional<Mode> mode = arguments.size() == 1 ? modeFromName(arguments[0]) : std::nullopt;
    if (!mode) return "error usage: switch keyboard|flasher";
    return outcome(module_.switchMode(*mode));
}

// The command name decides how the first argument is read. "wait 5 2000" sets reports to 5 and
// "wait-present keyboard 2000" sets presentIn, both with a time-out of 2000 ms; the other field
// stays empty, and ready() relies on that to tell them apart.
std::variant<std::string, HeldWait> ControlProtocol::waitCommand(const std::string& name,
                                                                std::span<const std::string> arguments) {
    bool counting = name == "wait";
    auto timeout = arguments.size() == 2 ? parseDecimal(arguments[1]) : std::nullopt;
    auto total = counting && arguments.size() == 2 ? parseDecimal(arguments[0]) : std::nullopt;
    auto mode = !counting && arguments.size() == 2 ? modeFromName(arguments[0]) : std::nullopt;
    if (!timeout || (!total && !mode)) return "error usage: wait N MS, wait-present keyboard|flasher MS";
    HeldWait wait;
    wait.timeout = std::chrono::milliseconds(*timeout);
    if (total) wait.reports = static_cast<std::size_t>(*total);
    wait.presentIn = mode;
    // A condition that already holds is answered at once, so only unmet waits are handed back.
    if (ready(wait)) return readyReply(wait);
    return wait;
}

// The number is compared with the module's own count, not with reports arriving after the command,
// so "wait 5" is ready at once when that count is 5 or more. A wait with neither field set is
// never ready.
bool ControlProtocol::ready(const HeldWait& wait) {
    if (wait.reports) return module_.reportsReceived() >= *wait.reports;
    return wait.presentIn && module_.presentIn(*wait.presentIn);
}

// Does not test the condition itself, so call it once ready() has returned true. The count is read
// afresh and may be higher than the number waited for.
std::string ControlProtocol::readyReply(const HeldWait& wait) {
    return wait.reports ? okJson(std::to_string(module_.reportsReceived())) : "ok";
}

}  // namespace zel::sim
