#pragma once

#include <string>
#include <string_view>

namespace zel {

// Text that came from outside (a client's line, a file, a USB device's
// strings) rendered for a log or a terminal: printable ASCII stays as it is,
// the backslash included so that protocol escapes read as typed; every other
// byte becomes \xNN with two lower-case hex digits. An escape sequence can
// then neither move a terminal's cursor nor pass for a log line of its own.
std::string printableText(std::string_view text);

// The same for text made of lines: each line is rendered on its own and its
// break (LF, or CR LF) is kept, so a multi-line log entry still reads as
// lines. A CR elsewhere is a control byte like any other.
std::string printableLines(std::string_view text);

// printableText of at most the first `limit` bytes of `text`; the bytes left
// out are counted after it, so a message that quotes outside text (a value
// from a file) stays one short line whatever the text holds.
std::string printableExcerpt(std::string_view text, std::size_t limit = 64);

}  // namespace zel
