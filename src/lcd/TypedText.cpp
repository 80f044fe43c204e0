/*
 * Converts between the UTF-8 a person types and the display's codes, either escaped for the wire
 * or raw. Raw cells are made by way of the wire form, so both outputs share one set of rules for
 * escapes and for the cell limit. The two reverse functions differ in their input: one undoes wire
 * escapes, the other takes every byte as a code.
 */
#include "lcd/TypedText.h"

#include "lcd/CharacterMap.h"
#include "lcd/LcdScreen.h"
#include "lcd/Utf8.h"

namespace zel {
namespace {

constexpr char kEscape = '\\';
constexpr std::string_view kUnshown = "\uFFFD";

// The wire form of one display code outside an escape.
std::string wireCode(char code) { return code == kEscape ? std::string("\\\\") : std::string(1, code); }

}  // namespace

// Cells are counted apart from the length of the result, because an escaped backslash takes two
// wire bytes but one cell.
std::string wireTextFromTyped(std::string_view typed, std::size_t cells) {
    std::string wire;
    std::size_t used = 0;
    std::size_t position = 0;
    while (position < typed.size() && used < cells) {
        if (typed[position] == kEscape) {
            // An escape is one cell, whatever follows the backslash.
            std::size_t start = position++;
            if (position < typed.size()) nextCodePoint(typed, position);
            wire += typed.substr(start, position - start);
            ++used;
            continue;
        }
        std::size_t start = position;
        nextCodePoint(typed, position);
        // A letter and its combining mark travel together.
        while (position < typed.size()) {
            // Looks ahead on a copy of the position, so a code point that is neither combining
            // diaeresis nor combining tilde stays unread for the next round.
            std::size_t after = position;
            char32_t next = nextCodePoint(typed, after);
            if (next != 0x0308 && next != 0x0303) break;
            position = after;
        }
        std::string codes = displayCodesFromUtf8(typed.substr(start, position - start)).codes;
        for (char code : codes) {
            // One character may give several codes, so the limit is checked again for each.
            if (used == cells) break;
            wire += wireCode(code);
            ++used;
        }
    }
    return wire;
}

std::string typedTextFromWire(std::string_view wire) {
    std::string typed;
    for (std::size_t at = 0; at < wire.size(); ++at) {
        char code = wire[at];
        if (code == kEscape && at + 1 < wire.size() && wire[at + 1] != kEscape) {
            // "\3" stays as typed; "\a" is the code of 'a'.
            char next = wire[++at];
            if (next >= '0' && next <= '9') {
                typed += kEscape;
                typed += next;
                continue;
            }
            code = next;
        } else if (code == kEscape && at + 1 < wire.size()) {
            ++at;  // "\\" is the code 0x5C
        } else if (code == kEscape) {
            typed += kEscape;  // the code 0 at the very end
            continue;
        }
        typed += utf8ForCode(static_cast<std::uint8_t>(code)).value_or(kUnshown);
    }
    return typed;
}

std::string displayCellsFromTyped(std::string_view typed, std::size_t cells) {
    // With 4 cells, a typed "\3" becomes the byte 3, and the resize adds three blanks.
    std::string codes = displayBytesFromWire(wireTextFromTyped(typed, cells));
    codes.resize(cells, ' ');
    return codes;
}

std::string typedTextFromCodes(std::string_view codes) {
    std::string typed;
    for (char code : codes) {
        // Where char is signed, codes from 0x80 up are negative, and the lower bound keeps them
        // from being written as digits.
        if (code >= 0 && code <= 9) {
            typed += kEscape;
            typed += static_cast<char>('0' + code);
        } else {
            typed += utf8ForCode(static_cast<std::uint8_t>(code)).value_or(kUnshown);
        }
    }
    return typed;
}

}  // namespace zel
