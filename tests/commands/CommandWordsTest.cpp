/*
 * Checks how a command line is taken apart: two number readers are run against one table, and a
 * word reader is drained with next() or asked for the rest of the line after some words. None of
 * it needs a device or a server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandWords.h"

namespace zel {
namespace {

struct NumberCase {
    const char* word;
    std::int64_t command;  // as a set led / set text argument
    std::int64_t decimal;  // as the relay time
};

TEST(CommandWordsTest, NumbersReadAsTheProtocolSays) {
    // Only a lower-case x at the start selects hexadecimal, and only for the first reader: xff is
    // 255 there and 0 as decimal. Reading stops at the first character that is no digit, so 12ab
    // gives 12 and xfg gives 15.
    const NumberCase cases[] = {
        {"255", 255, 255},     {"xff", 255, 0},       {"x1ff", 0x1ff, 0},     {"x1F", 0x1f, 0},
        {"0x1f", 0, 0},        {"X1F", 0, 0},         {"-1", -1, -1},         {"x-1", -1, 0},
        {"+7", 7, 7},          {"12ab", 12, 12},      {"xfg", 15, 0},         {"abc", 0, 0},
        {"", 0, 0},            {"x", 0, 0},           {"-", 0, 0},            {"65537", 65537, 65537},
        {"\t5", 0, 0},         {"x10", 16, 0},        {"--1", 0, 0},          {"x0x1f", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readCommandNumber(c.word), c.command) << c.word;
        EXPECT_EQ(readDecimalNumber(c.word), c.decimal) << c.word;
    }
}

std::vector<std::string> allWords(const std::string& line) {
    CommandWords words(line);
    std::vector<std::string> found;
    while (auto word = words.next()) found.emplace_back(*word);
    return found;
}

TEST(CommandWordsTest, SplitsAtSpacesReturnsAndLineFeedsButNotTabs) {
    EXPECT_EQ(allWords("  set   led\r\n5 "), (std::vector<std::string>{"set", "led", "5"}));
    EXPECT_EQ(allWords("set\tled 1"), (std::vector<std::string>{"set\tled", "1"}));
    EXPECT_TRUE(allWords("   ").empty());
    EXPECT_TRUE(allWords("").empty());
}

TEST(CommandWordsTest, RestStartsAfterTheOneSeparatorThatEndedTheLastWord) {
    struct Case {
        const char* line;
        const char* rest;
    } cases[] = {
        {"set text 0 1  A", " A"},
        {"set text 0 1 Hello world ", "Hello world "},
        {"set text 0 1 ", ""},
        {"set text 0 1", ""},
        {"set  text   0    1 x", "x"},
    };
    for (const auto& c : cases) {
        CommandWords words(c.line);
        // The fourth next() also takes the one space that ended its word; a second space stays, so
        // the first case leaves a space before A.
        for (int i = 0; i < 4; ++i) words.next();
        EXPECT_EQ(words.rest(), c.rest) << c.line;
    }
}

}  // namespace
}  // namespace zel
