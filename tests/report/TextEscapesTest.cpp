/*
 * Checks the backslash notation for display text in both directions: decoding alone first, then
 * encoding and the way back to the same bytes.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "report/TextEscapes.h"

namespace zel {
namespace {

TEST(TextEscapesTest, UnescapeFollowsTheBackslashRules) {
    // A backslash before a digit gives the byte of that value, before another character that
    // character itself, and at the end of the text a zero byte.
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"A\\1B", std::string("A\x01" "B")},
        {"\\0\\9", std::string("\0\x09", 2)},
        {"a\\\\b", "a\\b"},
        {"\\q\\ ", "q "},
        {"\\", std::string(1, '\0')},
        {"ab\\", std::string("ab\0", 3)},
        {"\\\\", "\\"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescapeDisplayText(c.text), c.bytes) << c.text;
}

TEST(TextEscapesTest, EscapeWritesDigitsForLowBytesAndDoublesBackslashes) {
    std::string bytes("A\x01\x09\\\x0a\xff", 6);
    std::string escaped = escapeDisplayText(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    // Bytes 1 and 9 fit a single digit; 0x0a and 0xff do not and pass through unchanged.
    EXPECT_EQ(escaped, std::string("A\\1\\9\\\\\x0a\xff"));
    EXPECT_EQ(unescapeDisplayText(escaped), bytes);
}

}  // namespace
}  // namespace zel
