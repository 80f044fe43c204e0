/*
 * Escapes bytes in one place, printableText; the line and excerpt forms only cut the text up and
 * pass it the pieces.
 */
#include "runtime/PrintableText.h"

namespace zel {

std::string printableText(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string printable;
    printable.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and its shifted value would
        // index before the digit table.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            printable += c;
        } else {
            printable += "\\x";
            printable += kHexDigits[byte >> 4];
            printable += kHexDigits[byte & 0x0F];
        }
    }
    return printable;
}

std::string printableLines(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    while (!text.empty()) {
        std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        std::string_view lineBreak = "\n";
        // A CR counts as part of the break only if an LF follows, so a text ending in a bare CR
        // shows \x0d.
        if (feed != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
            lineBreak = "\r\n";
        }
        printable += printableText(line);
        if (feed == std::string_view::npos) break;
        printable += lineBreak;
        text.remove_prefix(feed + 1);
    }
    return printable;
}

std::string printableExcerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return printableText(text);
    // The limit counts input bytes, before escaping: 100 bytes with limit 64 end in "... (36 more
    // bytes)".
    return printableText(text.substr(0, limit)) + "... (" + std::to_string(text.size() - limit) + " more bytes)";
}

}  // namespace zel
