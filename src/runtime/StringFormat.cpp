/*
 * Formats in two passes: the first only measures, the second writes into a string of that size.
 */
#include "runtime/StringFormat.h"

#include <cstdio>

namespace zel {

std::string formatString(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    std::string text = formatStringV(pattern, arguments);
    va_end(arguments);
    return text;
}

std::string formatStringV(const char* pattern, va_list arguments) {
    va_list measuring;
    // vsnprintf uses up the list it is given, so measuring takes a copy and leaves the original
    // for the second pass.
    va_copy(measuring, arguments);
    int length = std::vsnprintf(nullptr, 0, pattern, measuring);
    va_end(measuring);
    // Negative means a formatting error; it gives an empty string, just as empty output does.
    if (length <= 0) return {};
    // One more for the terminator that vsnprintf always writes.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), pattern, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace zel
