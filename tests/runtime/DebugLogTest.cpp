/*
 * Checks the level threshold of the log and that long messages are not cut, by collecting its
 * output in a string of the fixture. Level and channel are static, so they outlast a test unless
 * the fixture resets them.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/DebugLog.h"

namespace zel {
namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DebugLog::setChannel([this](std::string_view text) { written += text; });
    }
    void TearDown() override {
        DebugLog::setLevel(0);
        // The channel's callback captures this fixture and must not outlive it.
        DebugLog::resetChannel();
    }
    std::string written;
};

// A message is written when its level is not above the set one: at level 1, a 1 passes and a 2
// does not.
TEST_F(DebugLogTest, ThresholdDecidesWhatIsWritten) {
    DebugLog::setLevel(0);
    DebugLog::print(1, "hidden %d\n", 1);
    DebugLog::print(0, "shown %d\n", 0);
    EXPECT_EQ(written, "shown 0\n");
    EXPECT_FALSE(DebugLog::traceEnabled());

    DebugLog::setLevel(1);
    DebugLog::print(1, "now %s\n", "visible");
    DebugLog::print(2, "still hidden\n");
    EXPECT_EQ(written, "shown 0\nnow visible\n");
    EXPECT_TRUE(DebugLog::traceEnabled());
}

TEST_F(DebugLogTest, LongMessagesArriveWhole) {
    std::string longText(5000, 'x');
    DebugLog::print(0, "<%s>", longText.c_str());
    EXPECT_EQ(written, "<" + longText + ">");
}

}  // namespace
}  // namespace zel
