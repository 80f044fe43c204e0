#include "runtime/PrintableText.h"

namespace zel {

std::string printableText(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string printable;
    printable.reserve(text.size());
    for (char c : text) {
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
    static constexpr std::string_view kBreak = "\r\n";
    std::string printable;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(kBreak, start);
        printable += printableText(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return printable;
        printable += kBreak;
        start = end + kBreak.size();
    }
}

}  // namespace zel
