#include "mqtt/RowText.h"

#include <vector>

#include "lcd/CharacterMap.h"
#include "lcd/Utf8.h"

namespace zel::mqtt {
namespace {

// A display code whose text has more than one code point, which the
// character map does not read back as that code.
struct Sequence {
    std::string_view text;
    char code;
};

const std::vector<Sequence>& sequences() {
    static const std::vector<Sequence> found = [] {
        std::vector<Sequence> all;
        for (unsigned code = 0x80; code <= 0xFF; ++code) {
            std::optional<std::string_view> text = utf8ForCode(static_cast<std::uint8_t>(code));
            if (text && codePointCount(*text) > 1 && displayCodesFromUtf8(*text).codes.size() != 1) {
                all.push_back({*text, static_cast<char>(code)});
            }
        }
        return all;
    }();
    return found;
}

std::string displayCodes(std::string_view text) {
    std::string codes;
    std::size_t segment = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Sequence* match = nullptr;
        for (const Sequence& sequence : sequences()) {
            if (text.substr(at).starts_with(sequence.text)) match = &sequence;
        }
        if (match == nullptr) {
            ++at;
            continue;
        }
        codes += displayCodesFromUtf8(text.substr(segment, at - segment)).codes;
        codes += match->code;
        at += match->text.size();
        segment = at;
    }
    return codes + displayCodesFromUtf8(text.substr(segment)).codes;
}

// The start of `text` that `cells` cells read, ending on a whole code point.
std::string_view readablePart(std::string_view text, std::size_t cells) {
    std::size_t end = payloadLimit(cells);
    if (text.size() <= end) return text;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
    return text.substr(0, end);
}

}  // namespace

// Control characters have no code of their own in the map, so a row never
// carries a line feed or carriage return into the protocol line.
std::optional<std::string> displayCellsFromUtf8(std::string_view text, std::size_t cells) {
    text = readablePart(text, cells);
    if (!isValidUtf8(text)) return std::nullopt;
    std::string row = displayCodes(text);
    row.resize(cells, ' ');
    return row;
}

std::optional<std::string> displayRowFromUtf8(std::string_view text) { return displayCellsFromUtf8(text, kRowLength); }

// User characters (0 to 15) and the codes the display leaves undefined read as '?'.
std::string rowStateFromDisplayRow(std::string_view row) {
    row = row.substr(0, kRowLength);
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    if (row.empty()) return std::string(kBlankRowState);
    return utf8FromDisplayCodes(row, "?");
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t position = 0; position < text.size(); ++count) nextCodePoint(text, position);
    return count;
}

}  // namespace zel::mqtt
