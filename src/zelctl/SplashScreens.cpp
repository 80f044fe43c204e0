/*
 * Converts a bank of splash screens between the fixed-width screen text of the line protocol,
 * JSON, and a table for people. bankFromScreenText() and bankFromJson() build a SplashBank;
 * screenTextFromBank(), bankJson() and bankTable() write one out. The readers differ in
 * strictness: gaps in screen text read as zeros and blanks, while JSON is refused at its first bad
 * field. Both leave each display line exactly 20 cells long, which screenTextFromBank() relies on
 * without checking.
 */
#include "zelctl/SplashScreens.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "zelctl/DisplayText.h"

namespace zel::ctl {
namespace {

using nlohmann::json;

// Positions within one record of the screen text.
constexpr std::size_t kRecordLength = 57;
constexpr std::size_t kMinutesAt = 0;
constexpr std::size_t kSecondsAt = 3;
constexpr std::size_t kNextAt = 6;
constexpr std::size_t kRepeatAt = 9;
constexpr std::size_t kLedsAt = 12;
constexpr std::size_t kLine1At = 15;
constexpr std::size_t kLine2At = 36;
constexpr std::size_t kLineLength = 20;

// A two-character field read as the server reads it: blanks, then a sign,
// then digits up to the first other character; nothing readable gives 0.
int fieldNumber(std::string_view field, int base) {
    // strtol needs a terminated string, which a view into the middle of a record is not. In base
    // 16 "1f" gives 31; in base 10 "-1" gives -1, the mark for no time limit.
    std::string text(field);
    return static_cast<int>(std::strtol(text.c_str(), nullptr, base));
}

// The size is checked first because substr() throws when `at` lies past the end. A field that the
// record's end cuts short comes back shorter than `length`.
std::string fieldAt(std::string_view record, std::size_t at, std::size_t length) {
    return at < record.size() ? std::string(record.substr(at, length)) : std::string();
}

std::string lineAt(std::string_view record, std::size_t at) {
    std::string line = fieldAt(record, at, kLineLength);
    line.resize(kLineLength, ' ');
    return line;
}

// The codes 0, 10 and 13 would end the line; 8, 2 and 5 show the same user characters.
std::string sendableLine(std::string line) {
    for (char& cell : line) {
        // Each replacement is the code with bit 3 flipped, one cell for one, so the positions
        // within the record do not move.
        if (cell == '\0') cell = '\x08';
        else if (cell == '\n') cell = '\x02';
        else if (cell == '\r') cell = '\x05';
    }
    return line;
}

// A negative time becomes "-1", so the field stays two characters wide, as it does for 0 to 99.
std::string timeField(int value) {
    if (value < 0) return "-1";
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The mask holds the field at two digits for any value: 131 gives "83".
std::string hexField(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

// A whole number of `screen`'s field `name` from `low` to `high`.
bool readNumber(const json& screen, const char* name, int low, int high, int& target, std::string& error,
                std::size_t index) {
    auto found = screen.find(name);
    // The end() test must come first, since the later ones read through the iterator. 5.0 is
    // refused too: the JSON library stores it as a float, not an integer.
    if (found == screen.end() || !found->is_number_integer() || found->get<long>() < low || found->get<long>() > high) {
        error = "screen " + std::to_string(index + 1) + ": \"" + name + "\" must be a whole number from " +
                std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    target = static_cast<int>(found->get<long>());
    return true;
}

bool readLine(const json& screen, const char* name, std::string& target, BankReading& reading, std::size_t index) {
    std::string where = "screen " + std::to_string(index + 1) + ": \"" + name + "\"";
    auto found = screen.find(name);
    if (found == screen.end() || !found->is_string()) {
        reading.error = where + " must be a string";
        return false;
    }
    EscapedCells cells = cellsFromEscapedText(found->get<std::string>());
    if (!cells.error.empty()) {
        reading.error = where + ": " + cells.error;
        return false;
    }
    // Gathered from the whole text, before the cut to 20 cells below.
    reading.unmapped.insert(reading.unmapped.end(), cells.unmapped.begin(), cells.unmapped.end());
    if (cells.cells.size() > kLineLength) reading.cut.push_back(where);
    // Cuts or pads as needed: 23 cells lose the last three, 4 cells gain 16 blanks. The cut is
    // only noted, not an error.
    cells.cells.resize(kLineLength, ' ');
    target = cells.cells;
    return true;
}

}  // namespace

SplashBank bankFromScreenText(std::string_view text) {
    SplashBank bank;
    for (std::size_t index = 0; index < kScreensPerBank; ++index) {
        std::size_t start = index * kRecordLength;
        // An empty record stands in once the text has run out, so a text of two records gives two
        // screens as sent and three of zeros and blanks.
        std::string_view record = start < text.size() ? text.substr(start, kRecordLength) : std::string_view();
        SplashScreen& screen = bank[index];
        screen.minutes = fieldNumber(fieldAt(record, kMinutesAt, 2), 10);
        screen.seconds = fieldNumber(fieldAt(record, kSecondsAt, 2), 10);
        screen.next = fieldNumber(fieldAt(record, kNextAt, 2), 16);
        screen.repeat = fieldNumber(fieldAt(record, kRepeatAt, 2), 16);
        screen.leds = fieldNumber(fieldAt(record, kLedsAt, 2), 16);
        screen.line1 = lineAt(record, kLine1At);
        screen.line2 = lineAt(record, kLine2At);
    }
    return bank;
}

std::string screenTextFromBank(const SplashBank& bank) {
    std::string text;
    for (const SplashScreen& screen : bank) {
        text += timeField(screen.minutes) + "|" + timeField(screen.seconds) + "|" + hexField(screen.next) + "|" +
                hexField(screen.repeat) + "|" + hexField(screen.leds) + "|" + sendableLine(screen.line1) + "|" +
                sendableLine(screen.line2) + "|";
    }
    return text;
}

std::string bankJson(const SplashBank& bank, bool external) {
    json screens = json::array();
    for (const SplashScreen& screen : bank) {
        screens.push_back({{"minutes", screen.minutes},
                           {"seconds", screen.seconds},
                           {"next", screen.next},
                           {"repeat", screen.repeat},
                           {"leds", screen.leds},
                           {"line1", escapedTextFromCells(screen.line1)},
                           {"line2", escapedTextFromCells(screen.line2)}});
    }
    json document = {{"eeprom", external ? "exte" : "inte"}, {"screens", screens}};
    // The replace handler puts a substitute character where a string is not valid UTF-8; the
    // default handler would throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string bankTable(const SplashBank& bank, bool external) {
    std::string table;
    // The external bank's screens are numbered on from the internal ones: 1 to 5, then 6 to 10.
    int first = external ? 6 : 1;
    for (std::size_t index = 0; index < bank.size(); ++index) {
        const SplashScreen& screen = bank[index];
        std::string time = screen.minutes < 0 || screen.seconds < 0
                               ? "no limit"
                               : timeField(screen.minutes) + ":" + timeField(screen.seconds);
        char line[160];
        std::snprintf(line, sizeof line, "screen %-2d  %-8s  next %2d  repeat %3d  leds %02x  ",
                      first + static_cast<int>(index), time.c_str(), screen.next, screen.repeat, screen.leds);
        table += line;
        // Added outside the fixed buffer, because escapes such as \xNN make a line longer than its
        // 20 cells.
        table += "|" + escapedTextFromCells(screen.line1) + "|" + escapedTextFromCells(screen.line2) + "|\n";
    }
    return table;
}

BankReading bankFromJson(std::string_view text) {
    BankReading reading;
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        reading.error = "not valid JSON";
        return reading;
    }
    // A document that is not an object takes the same path as one without "screens".
    auto screens = document.is_object() ? document.find("screens") : document.end();
    if (screens == document.end() || !screens->is_array() || screens->size() != kScreensPerBank) {
        reading.error = "\"screens\" must be a list of five screens";
        return reading;
    }
    SplashBank bank;
    for (std::size_t index = 0; index < kScreensPerBank; ++index) {
        const json& screen = (*screens)[index];
        SplashScreen& target = bank[index];
        if (!screen.is_object()) {
            reading.error = "screen " + std::to_string(index + 1) + " must be an object";
            return reading;
        }
        // The chain stops at the first field that fails, so the error names that one. Notes in
        // `unmapped` and `cut` from earlier lines stay in the reading.
        if (!readNumber(screen, "minutes", -1, 59, target.minutes, reading.error, index) ||
            !readNumber(screen, "seconds", -1, 59, target.seconds, reading.error, index) ||
            !readNumber(screen, "next", 0, 255, target.next, reading.error, index) ||
            !readNumber(screen, "repeat", 0, 255, target.repeat, reading.error, index) ||
            !readNumber(screen, "leds", 0, 255, target.leds, reading.error, index) ||
            !readLine(screen, "line1", target.line1, reading, index) ||
            !readLine(screen, "line2", target.line2, reading, index)) {
            return reading;
        }
    }
    // Set only here, so a bank is present only when all five screens were read.
    reading.bank = bank;
    return reading;
}

}  // namespace zel::ctl
