/*
 * Converts text between Latin-1 and UTF-8 and quotes it for JSON. The quoting works byte by byte
 * and takes each byte as a Latin-1 character, so its output is pure ASCII.
 */
#include "web/JsonText.h"

#include <cstdio>

namespace zel::web {

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string utf8FromLatin1(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // 0xE9 splits into its top two bits and low six: C3 A9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string latin1FromUtf8(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes += text[i++];
            continue;
        }
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // Lead C3 is the highest that stays within U+00FF. C3 A9 gives back E9, while a three-byte
        // character such as E2 82 AC becomes one '?'.
        bool twoByteLatin1 = length == 2 && lead <= 0xC3 && i + 1 < text.size();
        bytes += twoByteLatin1 ? static_cast<char>(((lead & 0x03) << 6) | (text[i + 1] & 0x3F)) : '?';
        i += length;
    }
    return bytes;
}

}  // namespace zel::web
