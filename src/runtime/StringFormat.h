#pragma once

#include <cstdarg>
#include <string>

namespace zel {

// printf into a string of whatever length the text needs.
std::string formatString(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* pattern, va_list arguments) __attribute__((format(printf, 1, 0)));

}  // namespace zel
