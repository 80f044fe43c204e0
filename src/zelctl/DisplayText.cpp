#include "zelctl/DisplayText.h"

#include <algorithm>
#include <cstdio>

#include "lcd/CharacterMap.h"

namespace zel::ctl {
namespace {

// The bytes of the UTF-8 character that starts at `text[at]` (1 for a byte
// that starts none; the map then says it is not UTF-8).
std::size_t characterLength(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    return std::min(length, text.size() - at);
}

void appendMapped(std::string_view utf8, std::string& cells, std::vector<char32_t>& unmapped) {
    DisplayCodes codes = displayCodesFromUtf8(utf8);
    cells += codes.codes;
    unmapped.insert(unmapped.end(), codes.unmapped.begin(), codes.unmapped.end());
}

// Raw text: the protocol's escapes, and the display's codes for every character.
void appendRaw(std::string_view text, std::string& cells, std::vector<char32_t>& unmapped) {
    std::size_t plainStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '\\') {
            at += characterLength(text, at);
            continue;
        }
        appendMapped(text.substr(plainStart, at - plainStart), cells, unmapped);
        ++at;
        if (at == text.size()) {
            cells += '\0';  // the protocol's backslash at the very end
        } else if (text[at] >= '0' && text[at] <= '9') {
            cells += static_cast<char>(text[at] - '0');
            ++at;
        } else if (static_cast<unsigned char>(text[at]) >= 0x20) {
            // The escaped character stands for itself: a backslash for the code
            // 0x5C, any other for its code on the display.
            std::size_t length = characterLength(text, at);
            if (text[at] == '\\') cells += '\\';
            else appendMapped(text.substr(at, length), cells, unmapped);
            at += length;
        } else {
            // A control character would end the protocol line.
            cells += kUnmappedCode;
            unmapped.push_back(static_cast<unsigned char>(text[at]));
            ++at;
        }
        plainStart = at;
    }
    appendMapped(text.substr(plainStart), cells, unmapped);
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

RowCells rowCells(std::string_view text, bool raw, std::size_t room, bool pad) {
    RowCells row;
    if (raw) appendRaw(text, row.cells, row.unmapped);
    else appendMapped(text, row.cells, row.unmapped);
    if (row.cells.size() > room) {
        row.cut = row.cells.size() - room;
        row.cells.resize(room);
    }
    if (pad) row.cells.resize(room, ' ');
    return row;
}

std::string unmappedWarning(const std::vector<char32_t>& unmapped) {
    if (unmapped.empty()) return {};
    std::vector<char32_t> distinct;
    for (char32_t character : unmapped) {
        if (std::find(distinct.begin(), distinct.end(), character) == distinct.end()) distinct.push_back(character);
    }
    std::string names;
    for (char32_t character : distinct) {
        if (!names.empty()) names += ", ";
        names += character == 0xFFFD ? "bytes that are not UTF-8" : codePointName(character);
    }
    return "the display has no character for " + names + "; shown as \"?\"";
}

EscapedCells cellsFromEscapedText(std::string_view text) {
    EscapedCells result;
    std::size_t plainStart = 0;
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', plainStart)) {
        appendMapped(text.substr(plainStart, at - plainStart), result.cells, result.unmapped);
        if (at + 3 >= text.size() || text[at + 1] != 'x' || !hexDigit(text[at + 2]) || !hexDigit(text[at + 3])) {
            result.error = "a backslash must start \\xNN (a display code in hexadecimal)";
            return result;
        }
        result.cells += static_cast<char>(std::stoi(std::string(text.substr(at + 2, 2)), nullptr, 16));
        plainStart = at + 4;
    }
    appendMapped(text.substr(plainStart), result.cells, result.unmapped);
    return result;
}

std::string escapedTextFromCells(std::string_view cells) {
    std::string text;
    for (char cell : cells) {
        auto code = static_cast<std::uint8_t>(cell);
        auto character = utf8ForCode(code);
        // Only a character that comes back as this very code: the blanks and
        // the letters with descenders read as others.
        if (character && displayCodesFromUtf8(*character).codes == std::string(1, cell)) {
            text += *character;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", code);
            text += escape;
        }
    }
    return text;
}

}  // namespace zel::ctl
