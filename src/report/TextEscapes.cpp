/*
 * Converts display bytes to and from their escaped form in a single pass each way, and separately
 * replaces bytes that would break a line.
 */
#include "report/TextEscapes.h"

namespace zel {

std::string escapeDisplayText(std::span<const unsigned char> bytes) {
    std::string escaped;
    // Room for the worst case, in which each byte becomes two characters.
    escaped.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        if (byte <= 9) {
            escaped += '\\';
            escaped += static_cast<char>('0' + byte);
        } else if (byte == '\\') {
            escaped += "\\\\";
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

std::string unescapeDisplayText(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            bytes += c;
        } else if (i + 1 == text.size()) {
            bytes += '\0';
        } else {
            // Steps over the escaped character so it is not read again: two backslashes and a 1
            // give a backslash and the character 1, not byte 1.
            char escaped = text[++i];
            bytes += (escaped >= '0' && escaped <= '9') ? static_cast<char>(escaped - '0') : escaped;
        }
    }
    return bytes;
}

std::string withLineEndsReplaced(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\0') c = kLineEndPlaceholder;
    }
    return text;
}

}  // namespace zel
