#pragma once

#include <string_view>
#include <vector>

namespace zel {

// Splits a protocol line into words at spaces, carriage returns and line
// feeds; runs of separators count as one, a tab is part of a word.
std::vector<std::string_view> splitWords(std::string_view line);

bool isWordSeparator(char c);

// Reads a number the way the server does: a word that starts with a lowercase
// "x" is hexadecimal, any other word decimal; an optional sign may start the
// decimal number or follow the "x"; reading stops at the first character that
// does not fit, so an empty word or one without digits gives 0. Values beyond
// the range of long saturate.
long readProtocolNumber(std::string_view word);

// Leading blanks skipped, optional sign, decimal digits; no digits give 0.
long readDecimal(std::string_view text);

// Leading blanks skipped, optional sign, hexadecimal digits; no digits give 0.
long readHexadecimal(std::string_view text);

}  // namespace zel
