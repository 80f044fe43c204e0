#include <gtest/gtest.h>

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
    EXPECT_EQ(parseDecimal("10001"), 10001);
    EXPECT_EQ(parseDecimal("3000ms"), 3000);
    EXPECT_EQ(parseDecimal("abc"), 0);
    EXPECT_EQ(parseDecimal("-5"), -5);
    EXPECT_EQ(parseDecimal("99999999999"), 2147483647);
    EXPECT_EQ(parseVendorId("4d8"), 0x04D8);
    EXPECT_EQ(parseVendorId("04D8"), 0x04D8);
    EXPECT_EQ(parseVendorId("0x4d8"), 0x04D8);
    EXPECT_EQ(parseVendorId("zz"), 0);
}

}  // namespace
}  // namespace zel
