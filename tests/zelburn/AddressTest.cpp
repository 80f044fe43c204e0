#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "zelburn/Address.h"

namespace zel {
namespace {

struct AddressCase {
    const char* text;
    std::uint32_t value;
};

TEST(ParseAddress, ReadsHexAfterXAndDecimalOtherwise) {
    const AddressCase cases[] = {
        {"", 0},
        {"x2000", 0x2000},
        {"x8000", 0x8000},
        {"X2000", 0},  // only a lower-case x selects hexadecimal; the decimal reading finds no digit
        {"8192", 8192},
        {"0x2000", 0},  // decimal, stops at the x
        {"x", 0},
        {"xabcDEF", 0xABCDEF},
        {"x20g0", 0x20},
        {"  123", 123},
        {"+42", 42},
        {"12ab", 12},
        {"abc", 0},
        {"x FF", 0xFF},  // white space after the x is skipped like before any number
        {"-1", 0xFFFFFFFFu},
        {"99999999999", 0xFFFFFFFFu},
        {"xFFFFFFFFFF", 0xFFFFFFFFu},
    };
    for (const AddressCase& each : cases) {
        EXPECT_EQ(parseAddress(each.text), each.value) << '"' << each.text << '"';
    }
}

TEST(ParseAddress, CommandLineNumbersAndVendorIds) {
    EXPECT_EQ(parseVendorId("4d8"), 0x04D8);
    EXPECT_EQ(parseVendorId("04D8"), 0x04D8);
    EXPECT_EQ(parseVendorId("0x4d8"), 0x04D8);
    EXPECT_EQ(parseVendorId("zz"), 0);
}

// The command line takes a number only when all of the word is one.
TEST(ParseAddress, StrictReadersTakeWholeWordsOnly) {
    const std::pair<const char*, std::optional<std::uint32_t>> addresses[] = {
        {"8192", 8192},       {"x2000", 0x2000},   {"0x2000", 0x2000},        {"0X2000", 0x2000},
        {"xFFFFFFFF", 0xFFFFFFFFu}, {"", std::nullopt}, {"x", std::nullopt}, {"0x", std::nullopt},
        {"0x2000junk", std::nullopt}, {"20OO", std::nullopt}, {" 12", std::nullopt}, {"-1", std::nullopt},
        {"x100000000", std::nullopt}, {"4294967296", std::nullopt},
    };
    for (const auto& [text, value] : addresses) EXPECT_EQ(parseStrictAddress(text), value) << '"' << text << '"';

    EXPECT_EQ(parseStrictDecimal("65535", 1, 65535), 65535u);
    EXPECT_EQ(parseStrictDecimal("0", 0, 10), 0u);
    for (const char* bad : {"0", "65536", "3000ms", "", "+5", "-5"}) {
        EXPECT_EQ(parseStrictDecimal(bad, 1, 65535), std::nullopt) << '"' << bad << '"';
    }
    EXPECT_EQ(parseStrictVendorId("4d8"), 0x04D8);
    EXPECT_EQ(parseStrictVendorId("0x04D8"), 0x04D8);
    for (const char* bad : {"", "0x", "4g8", "10000", "x4d8"}) {
        EXPECT_EQ(parseStrictVendorId(bad), std::nullopt) << '"' << bad << '"';
    }
}

}  // namespace
}  // namespace zel
