#include <gtest/gtest.h>

#include <string>

#include "runtime/StringFormat.h"

namespace zel {
namespace {

TEST(StringFormat, FormatsTextsOfAnyLength) {
    EXPECT_EQ(formatString("Writing %d from %d", 2, 3), "Writing 2 from 3");
    EXPECT_EQ(formatString("vendor=%x", 0x1234u), "vendor=1234");
    EXPECT_EQ(formatString("%s", ""), "");
    // Longer than any fixed buffer a caller used to format into.
    const std::string name(3000, 'n');
    EXPECT_EQ(formatString("Manuf=%s product=%c", name.c_str(), 'p'), "Manuf=" + name + " product=p");
}

}  // namespace
}  // namespace zel
