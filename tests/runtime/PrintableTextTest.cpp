/*
 * Checks how raw bytes are turned into printable ASCII: a whole text, a text that keeps its line
 * breaks, and an excerpt of limited length.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/PrintableText.h"

namespace zel {
namespace {

struct Rendering {
    std::string input;
    std::string printed;
};

TEST(PrintableText, ControlsAndHighBytesBecomeHexEscapesAndPrintableAsciiStays) {
    // Bytes are judged one at a time, so a two-byte UTF-8 letter becomes two escapes. Backslashes
    // already in the text are not doubled.
    const Rendering cases[] = {
        {"set led x01\x1b[2J\a", "set led x01\\x1b[2J\\x07"},
        {"a\rb\nc", "a\\x0db\\x0ac"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"set text 0 0 \\1\\\\ ~ !", "set text 0 0 \\1\\\\ ~ !"},
        {"", ""},
    };
    for (const auto& [input, printed] : cases) EXPECT_EQ(printableText(input), printed) << printed;
}

TEST(PrintableText, LinesKeepTheirBreaksAndLoseTheirControls) {
    EXPECT_EQ(printableLines("set led x01\r\nset text 0 0 \x1b]0;owned\a\r\nlast"),
              "set led x01\r\nset text 0 0 \\x1b]0;owned\\x07\r\nlast");
    // A carriage return stays only directly before a line feed; alone or at the end it is escaped.
    // A line feed stays in either case.
    EXPECT_EQ(printableLines("lone\rcr\r\nfeed\n\n\x1b\r"), "lone\\x0dcr\r\nfeed\n\n\\x1b\\x0d");
}

TEST(PrintableText, AnExcerptIsCutByTheBytesOfTheTextAndCountsWhatIsLeftOut) {
    EXPECT_EQ(printableExcerpt("short", 5), "short");
    // The limit counts input bytes: 4 covers the escape byte and "[2J", though they print as seven
    // characters, and leaves 3 out.
    EXPECT_EQ(printableExcerpt("\x1b[2Jabc", 4), "\\x1b[2J... (3 more bytes)");
    // Without a limit argument 64 bytes are kept: 1048576 - 64 = 1048512.
    EXPECT_EQ(printableExcerpt(std::string(1 << 20, 'v')), std::string(64, 'v') + "... (1048512 more bytes)");
}

}  // namespace
}  // namespace zel
