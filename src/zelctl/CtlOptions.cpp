/*
 * Turns the words of a command line, and the ZELHOST setting, into a checked request or a single
 * error message. Reader takes the server from ZELHOST, separates options from plain words, looks
 * up the command and lets that command's own reader check its arguments. All of them fill one
 * working request, which reaches the result after the last check has passed. Rows, columns and
 * names are converted here to the numbers the protocol uses, so later code need not check them
 * again.
 */
#include "zelctl/CtlOptions.h"

#include <array>
#include <map>

namespace zel::ctl {
namespace {

constexpr int kRows = 2;
constexpr int kColumns = 20;
// One hour.
constexpr long kLongestTimeoutMs = 3600000;
constexpr long kLongestRelayMs = 65534;  // 65535 is the protocol's "on for good"
constexpr int kUserCharacters = 8;
constexpr int kFontRows = 8;

struct LedName {
    const char* name;
    std::uint8_t bit;
};
// The bits are those of the leds MASK, so 0x21 stands for nav and f5 together.
constexpr std::array<LedName, 6> kLeds{{{"nav", 0x01}, {"f1", 0x02}, {"f2", 0x04}, {"f3", 0x08}, {"f4", 0x10}, {"f5", 0x20}}};

// "splash" is entered as SplashGet for the time being; readSplash settles the kind from the word
// that follows. The map is built at the first call and shared after that.
const std::map<std::string, CommandKind>& commandNames() {
    static const std::map<std::string, CommandKind> names = {
        {"text", CommandKind::Text},   {"clear", CommandKind::Clear},         {"led", CommandKind::Led},
        {"leds", CommandKind::Leds},   {"backlight", CommandKind::Backlight}, {"contrast", CommandKind::Contrast},
        {"lcd", CommandKind::Lcd},     {"relay", CommandKind::Relay},         {"font", CommandKind::Font},
        {"state", CommandKind::State}, {"watch", CommandKind::Watch},         {"splash", CommandKind::SplashGet},
        {"send", CommandKind::Send},
    };
    return names;
}

// A whole number from `low` to `high` in decimal, or in hexadecimal after
// "0x" or "x" when `hex` allows it; nothing for anything else.
std::optional<long> wholeNumber(const std::string& text, long low, long high, bool hex = false) {
    std::string digits = text;
    int base = 10;
    // A bare "0x" is too short for this branch and is then refused as a decimal number, because x
    // is no decimal digit. Without the leading 0 just the small x is accepted.
    if (hex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    } else if (hex && digits.size() > 1 && digits[0] == 'x') {
        digits = digits.substr(1);
        base = 16;
    }
    // Leading zeros count towards the nine digits, so 0000000001 is refused. The cap comes before
    // the arithmetic and keeps a decimal value at 999999999 or less.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : -1;
        // Signs, spaces and trailing letters end up here, so "-1", "+5" and "5ms" are no numbers.
        if (digit < 0) return std::nullopt;
        // "0x1f" gives 1 after the first digit and 1 * 16 + 15 = 31 after the second.
        value = value * base + digit;
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// One row of a user character: a number below 32, or a picture of five
// dots such as "#.#.#".
std::optional<std::uint8_t> fontRow(const std::string& text) {
    if (text.size() == 5 && text.find_first_not_of("#.") == std::string::npos) {
        std::uint8_t row = 0;
        // The leftmost dot ends up as the highest of the five bits: "#.#.#" is read as 10101 in
        // binary, which is 21.
        for (char dot : text) row = static_cast<std::uint8_t>((row << 1) | (dot == '#' ? 1 : 0));
        return row;
    }
    if (auto number = wholeNumber(text, 0, 31, true)) return static_cast<std::uint8_t>(*number);
    return std::nullopt;
}

// Knows just these two spellings; "ON" or "1" gives nothing, and the caller words the error.
std::optional<bool> onOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

// Reads one command line from start to end. words_ holds the plain words, given_ the options that
// belong to particular commands, and command_ the name used in messages. request_ is a working
// copy, so a line that fails halfway leaves no partly filled request in the result.
class Reader {
public:
    Reader(const std::vector<std::string>& arguments, ParsedRequest& result) : arguments_(arguments), result_(result) {}

    void read(const std::optional<std::string>& zelhost) {
        // Read before the options, so that --host and --port can each replace their own half:
        // ZELHOST=box:7000 with --port 8000 gives box:8000. A malformed ZELHOST is an error
        // whatever the command line says.
        if (zelhost && !readHostPort(*zelhost)) {
            fail("ZELHOST must be HOST or HOST:PORT (a port from 1 to 65535), not \"" + *zelhost + "\"");
            return;
        }
        // Help and version need no command, so they end the reading before one is asked for. The
        // options have all been read by then, so an unknown one beside --help is still an error.
        if (!splitOptions() || result_.help || result_.version) return;
        if (words_.empty()) {
            fail("a command is missing");
            return;
        }
        auto found = commandNames().find(words_[0]);
        if (found == commandNames().end()) {
            fail("unknown command \"" + words_[0] + "\"");
            return;
        }
        request_.kind = found->second;
        command_ = words_[0];
        // From here on words_[0] is the command's first argument, which the readers below count
        // on.
        words_.erase(words_.begin());
        // The options are checked second because readSplash may change the kind: --json goes with
        // splash get but not with splash set.
        if (readCommand() && checkOptions()) result_.request = request_;
    }

private:
    void fail(const std::string& message) {
        // The first message stays; a later one does not replace it.
        if (result_.error.empty()) result_.error = message;
    }

    bool readHostPort(const std::string& text) {
        // Splits at the last colon and stores nothing until both halves are accepted. "box:7000"
        // sets both, "box" leaves the port at its default, and ":7000" and "box:" are refused.
        std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            request_.host = text;
            return !text.empty();
        }
        auto port = wholeNumber(text.substr(colon + 1), 1, 65535);
        if (colon == 0 || !port) return false;
        request_.host = text.substr(0, colon);
        request_.port = static_cast<std::uint16_t>(*port);
        return true;
    }

    // Separates the options (anywhere before "--") from the other words.
    bool splitOptions() {
        for (std::size_t index = 0; index < arguments_.size(); ++index) {
            const std::string& word = arguments_[index];
            if (word == "--") {
                // The words after "--" are taken over unread, which is how a text that starts with
                // two dashes can be written.
                words_.insert(words_.end(), arguments_.begin() + static_cast<long>(index) + 1, arguments_.end());
                return true;
            }
            // A lone "-", which splash set takes as standard input, and words such as "-5" are
            // plain words; an option starts with two dashes or is exactly "-h".
            if (word.size() < 2 || word[0] != '-' || (word[1] != '-' && word != "-h")) {
                words_.push_back(word);
                continue;
            }
            std::string name = word;
            std::optional<std::string> value;
            // Splits at the first equals sign, so the value may hold more of them. "--timeout="
            // has an empty value, which is not the same as none: the next word is not taken for
            // it.
            if (std::size_t equals = word.find('='); equals != std::string::npos) {
                name = word.substr(0, equals);
                value = word.substr(equals + 1);
            }
            bool takesValue = name == "--host" || name == "--port" || name == "--timeout" || name == "--at" ||
                              name == "--count";
            if (takesValue && !value) {
                if (index + 1 == arguments_.size()) {
                    fail(name + " needs a value");
                    return false;
                }
                // The next word is the value whatever it looks like, and the index moves on so
                // that it is not read again as a word of its own. "--at --raw" thus fails as a bad
                // column.
                value = arguments_[++index];
            }
            if (!takesValue && value) {
                fail(name + " takes no value");
                return false;
            }
            if (!readOption(name, value.value_or(""))) return false;
        }
        return true;
    }

    // When an option is repeated, the later value replaces the earlier one. Options tied to
    // particular commands are also noted in given_, since the command may come later on the line;
    // --host, --port and --timeout go with each command and are not noted.
    bool readOption(const std::string& name, const std::string& value) {
        if (name == "--help" || name == "-h") {
            result_.help = true;
        } else if (name == "--version") {
            result_.version = true;
        } else if (name == "--host") {
            if (value.empty()) return failed("--host needs a host name or address");
            request_.host = value;
        } else if (name == "--port") {
            auto port = wholeNumber(value, 1, 65535);
            if (!port) return failed("--port needs a TCP port from 1 to 65535, not \"" + value + "\"");
            request_.port = static_cast<std::uint16_t>(*port);
        } else if (name == "--timeout") {
            auto ms = wholeNumber(value, 1, kLongestTimeoutMs);
            if (!ms) return failed("--timeout needs milliseconds from 1 to 3600000, not \"" + value + "\"");
            request_.timeout = std::chrono::milliseconds(*ms);
            // The timeout has a default, so its value alone does not show whether the user gave
            // one; watch needs to know, because without --timeout it waits for events without
            // limit.
            request_.timeoutGiven = true;
        } else if (name == "--at") {
            auto column = wholeNumber(value, 1, kColumns);
            if (!column) return failed("--at needs a column from 1 to 20, not \"" + value + "\"");
            // Columns count from 1 for the user and from 0 in the request: --at 20 becomes 19.
            request_.column = static_cast<int>(*column - 1);
            given_.push_back(name);
        } else if (name == "--count") {
            auto count = wholeNumber(value, 1, 1000000000);
            if (!count) return failed("--count needs a number of events from 1, not \"" + value + "\"");
            request_.count = static_cast<std::size_t>(*count);
            given_.push_back(name);
        } else if (name == "--raw" || name == "--json") {
            (name == "--raw" ? request_.raw : request_.json) = true;
            given_.push_back(name);
        } else {
            return failed("unknown option " + name);
        }
        return true;
    }

    bool failed(const std::string& message) {
        fail(message);
        return false;
    }

    // The command's own options, only with their command.
    bool checkOptions() {
        for (const std::string& option : given_) {
            // The last branch is for --json, the one option in given_ not named before it.
            bool fits = (option == "--at" || option == "--raw") ? request_.kind == CommandKind::Text
                        : option == "--count"                   ? request_.kind == CommandKind::Watch
                                                                : request_.kind == CommandKind::State ||
                                                    request_.kind == CommandKind::Watch ||
                                                    request_.kind == CommandKind::SplashGet;
            if (!fits) return failed(option + " does not go with " + command_);
        }
        return true;
    }

    // Counts the words after the command, which read has already removed.
    bool wordCount(std::size_t low, std::size_t high, const char* form) {
        if (words_.size() >= low && words_.size() <= high) return true;
        return failed(command_ + " takes " + form);
    }

    bool readCommand() {
        switch (request_.kind) {
            case CommandKind::Text: return readText();
            case CommandKind::Clear:
            case CommandKind::State:
            case CommandKind::Watch: return wordCount(0, 0, "no arguments");
            case CommandKind::Led: return readLed();
            case CommandKind::Leds: {
                if (!wordCount(1, 1, "MASK (0 to 255, or hexadecimal as 0x21)")) return false;
                auto mask = wholeNumber(words_[0], 0, 255, true);
                if (!mask) return failed("leds takes a MASK from 0 to 255 (or 0x00 to 0xff), not \"" + words_[0] + "\"");
                request_.ledMask = static_cast<std::uint8_t>(*mask);
                return true;
            }
            case CommandKind::Backlight: {
                // The count is tested first, so words_[0] is not touched when there are no
                // arguments. Contrast below does the same.
                auto on = words_.size() == 1 ? onOff(words_[0]) : std::nullopt;
                if (!on) return failed("backlight takes on or off");
                request_.on = *on;
                return true;
            }
            case CommandKind::Contrast: {
                auto value = words_.size() == 1 ? wholeNumber(words_[0], 0, 255) : std::nullopt;
                if (!value) return failed("contrast takes a value from 0 to 255");
                request_.value = static_cast<int>(*value);
                return true;
            }
            case CommandKind::Lcd: return readLcd();
            case CommandKind::Relay: return readRelay();
            case CommandKind::Font: return readFont();
            case CommandKind::SplashGet:
            case CommandKind::SplashSet: return readSplash();
            case CommandKind::Send: return readSend();
        }
        return false;
    }

    bool readText() {
        if (words_.empty()) return failed("text takes ROW (1 or 2) and TEXT");
        auto row = wholeNumber(words_[0], 1, kRows);
        if (!row) return failed("text takes ROW 1 or 2, not \"" + words_[0] + "\"");
        request_.row = static_cast<int>(*row - 1);
        // Joins the words with single spaces, so an unquoted text of several words gives one row.
        // An empty argument keeps its space: "a", "" and "b" become a and b with two spaces
        // between them.
        for (std::size_t index = 1; index < words_.size(); ++index) {
            if (index > 1) request_.text += ' ';
            request_.text += words_[index];
        }
        // The protocol needs at least one character; a whole row is padded anyway.
        if (request_.column && request_.text.empty()) return failed("text --at needs a TEXT that is not empty");
        return true;
    }

    bool readLed() {
        if (!wordCount(2, 2, "an LED (nav, f1, f2, f3, f4 or f5) and on or off")) return false;
        auto on = onOff(words_[1]);
        for (const LedName& led : kLeds) {
            // An unknown LED and a second word other than on or off both run through the loop
            // without a match and share the message after it.
            if (words_[0] == led.name && on) {
                request_.ledMask = led.bit;
                request_.on = *on;
                return true;
            }
        }
        return failed("led takes an LED (nav, f1, f2, f3, f4 or f5) and on or off, not \"" + words_[0] + " " +
                      words_[1] + "\"");
    }

    bool readLcd() {
        // An even count guarantees that words_[index + 1] exists for each name in the loop.
        if (words_.empty() || words_.size() % 2 != 0) {
            return failed("lcd takes one or more of: display on|off, cursor on|off, blink on|off");
        }
        for (std::size_t index = 0; index < words_.size(); index += 2) {
            const std::string& name = words_[index];
            std::uint8_t bit = name == "display" ? 0x04 : name == "cursor" ? 0x02 : name == "blink" ? 0x01 : 0;
            auto on = onOff(words_[index + 1]);
            if (bit == 0 || !on) return failed("lcd takes display, cursor or blink followed by on or off");
            if (request_.lcdChanged & bit) return failed("lcd: " + name + " is given twice");
            // lcdChanged records which bits were named and lcdValues which of them are to be on.
            // "cursor on blink off" gives 0x03 and 0x02; the display bit is in neither, so it
            // keeps the state the server holds.
            request_.lcdChanged |= bit;
            if (*on) request_.lcdValues |= bit;
        }
        return true;
    }

    bool readRelay() {
        if (!wordCount(1, 1, "on, off or a time in milliseconds (1 to 65534)")) return false;
        if (auto on = onOff(words_[0])) {
            // The low 16 bits of -1 are 65535, the protocol's value for on without an end. As a
            // time, 65535 is refused below, so that it cannot be mistaken for a long pulse.
            request_.value = *on ? -1 : 0;
            return true;
        }
        auto ms = wholeNumber(words_[0], 1, kLongestRelayMs);
        if (!ms) return failed("relay takes on, off or a time in milliseconds from 1 to 65534, not \"" + words_[0] + "\"");
        request_.value = static_cast<int>(*ms);
        return true;
    }

    bool readFont() {
        // Nine words: the character number and its eight rows. Fewer rows are not filled up.
        if (!wordCount(1 + kFontRows, 1 + kFontRows, "N (0 to 7) and eight rows (0 to 31, or pictures like #.#.#)")) {
            return false;
        }
        auto number = wholeNumber(words_[0], 0, kUserCharacters - 1);
        if (!number) return failed("font takes a character number from 0 to 7, not \"" + words_[0] + "\"");
        request_.value = static_cast<int>(*number);
        // Starting at 1 skips the character number and also makes the index the row number shown
        // in the message.
        for (std::size_t index = 1; index < words_.size(); ++index) {
            auto row = fontRow(words_[index]);
            if (!row) {
                return failed("font row " + std::to_string(index) + " must be 0 to 31 or five of # and ., not \"" +
                              words_[index] + "\"");
            }
            request_.fontRows.push_back(*row);
        }
        return true;
    }

    bool readSplash() {
        if (words_.empty() || (words_[0] != "get" && words_[0] != "set")) return failed("splash takes get or set");
        bool set = words_[0] == "set";
        // Replaces the provisional kind from the command table. command_ gets its second word as
        // well, so that later messages name "splash get" or "splash set".
        request_.kind = set ? CommandKind::SplashSet : CommandKind::SplashGet;
        command_ = "splash " + words_[0];
        // The count is tested first, so words_[1] exists when it is compared; set needs one word
        // more, for the file.
        if (words_.size() != (set ? 3u : 2u) || (words_[1] != "inte" && words_[1] != "exte")) {
            return failed(set ? "splash set takes inte or exte and a FILE (or - for standard input)"
                              : "splash get takes inte or exte");
        }
        request_.external = words_[1] == "exte";
        if (set) request_.file = words_[2];
        return true;
    }

    bool readSend() {
        if (words_.empty()) return failed("send takes one or more protocol LINEs");
        for (const std::string& line : words_) {
            if (line.empty()) return failed("send: a LINE is empty");
            // Each LINE is sent and confirmed on its own. A line end inside it would put two
            // protocol lines on the wire with one wait between them.
            if (line.find_first_of("\r\n", 0) != std::string::npos || line.find('\0') != std::string::npos) {
                return failed("send: a LINE holds a line end; give each line as its own argument");
            }
            request_.lines.push_back(line);
        }
        return true;
    }

    const std::vector<std::string>& arguments_;
    ParsedRequest& result_;
    CtlRequest request_;
    std::vector<std::string> words_;
    std::vector<std::string> given_;
    std::string command_;
};

}  // namespace

ParsedRequest parseRequest(const std::vector<std::string>& arguments, const std::optional<std::string>& zelhostVariable) {
    ParsedRequest result;
    Reader(arguments, result).read(zelhostVariable);
    // A result with an error carries no request. With help or version set and no error, there is
    // no request either, so a caller has to look at those before it uses one.
    if (!result.error.empty()) result.request.reset();
    return result;
}

std::string usageText() {
    // The ranges, defaults and exit statuses are written out by hand here and in the messages
    // above, so a change to a constant such as kLongestRelayMs has to be made in these texts too.
    return "usage: zelctl [--host H] [--port P] [--timeout MS] COMMAND [ARGS]\n"
           "\n"
           "Drives the ZELCOR display module through zelhost (ZELHOST=host:port also\n"
           "names the server; default localhost:10000). Each command waits for the\n"
           "server to confirm it (5 s unless --timeout says otherwise).\n"
           "\n"
           "  text [--at COL] [--raw] ROW TEXT   write a row (1 or 2); UTF-8 text\n"
           "  clear                              clear both rows\n"
           "  led nav|f1|f2|f3|f4|f5 on|off      one LED; the others stay\n"
           "  leds MASK                          all LEDs (0 to 255, or 0x00 to 0xff)\n"
           "  backlight on|off                   the backlight\n"
           "  contrast N                         the contrast (0 to 255)\n"
           "  lcd [display on|off] [cursor on|off] [blink on|off]\n"
           "  relay on|off|MS                    the relay, or on for MS milliseconds\n"
           "  font N ROW1 .. ROW8                user character N (0 to 7): rows of 5 dots,\n"
           "                                     0 to 31 or pictures such as #.#.#\n"
           "  state [--json]                     what the server holds\n"
           "  watch [--json] [--count N]         key, ir and module events, one a line\n"
           "  splash get inte|exte [--json]      the five splash screens of an EEPROM\n"
           "  splash set inte|exte FILE|-        write them from JSON (as get --json prints)\n"
           "  send LINE...                       raw protocol lines\n"
           "\n"
           "Options (anywhere on the line; after -- every word is an argument):\n"
           "  --host H       the server's host name or IPv4 address (default localhost)\n"
           "  --port P       the server's TCP port (default 10000)\n"
           "  --timeout MS   how long each wait for a confirmation may take (default 5000);\n"
           "                 given, it also ends a watch that sees no event for MS\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Exit status: 0 confirmed, 1 error answer or no confirmation in time,\n"
           "2 usage error, 3 server not reachable, 4 module away or in flasher mode.\n";
}

}  // namespace zel::ctl
