/*
 * Checks the byte buffer that reports are built in: filling it, reading and writing at its ends,
 * copying it, and comparing two buffers over a leading range.
 */
#include <gtest/gtest.h>

#include "report/ReportBuffer.h"
#include "report/ReportIds.h"

namespace zel {
namespace {

TEST(ReportBuffer, BuildPutsIdLeadingBytesAndZeroFill) {
    ReportBuffer report;
    // The length of 5 leaves out the id, so the buffer has six bytes: the id at 0, the list at 1
    // to 3, and 4 and 5 for set to fill.
    report.build(OUT_REPORT_LCD_TEXT, 5, {1, 5, 2});
    report.set(4, 'H');
    report.set(5, 'i');
    report.set(6, 'X');  // beyond the end: ignored
    std::vector<std::uint8_t> expected{0x98, 0x01, 0x05, 0x02, 0x48, 0x69};
    EXPECT_EQ(std::vector<std::uint8_t>(report.bytes().begin(), report.bytes().end()), expected);
}

TEST(ReportBuffer, ByteAccessBeyondTheEndIsFF) {
    ReportBuffer empty;
    EXPECT_EQ(empty.at(0), 0xFF);
    EXPECT_EQ(empty.length(), 0u);
    ReportBuffer zeros(3);
    // A sized buffer starts zeroed, so 0x00 at the last index and 0xFF one past it mark the
    // boundary.
    EXPECT_EQ(zeros.at(2), 0x00);
    EXPECT_EQ(zeros.at(3), 0xFF);
}

TEST(ReportBuffer, CopiesOwnTheirBytes) {
    ReportBuffer original;
    original.build(0x81, 1, {0x3F});
    ReportBuffer copy = original;
    copy.set(1, 0x00);
    EXPECT_EQ(original.at(1), 0x3F);
    copy = original;
    EXPECT_EQ(copy, original);
}

TEST(ReportBuffer, CompareForms) {
    ReportBuffer request;
    request.build(0xF4, 6, {0x00, 0x20, 0x00, 2, 0xAA, 0xBB});
    ReportBuffer answer = request;
    // The two buffers now differ at bytes 0 and 4 only, which the counts below are chosen around.
    answer.set(0, 0xF5);
    answer.set(4, 3);

    struct Case {
        bool from1;
        std::size_t count;
        bool expected;
    };
    // The count includes byte 0 in both forms. From 1, a count of 4 compares bytes 1 to 3 and
    // matches, while 5 takes in byte 4, where 3 meets 2. A count of 8 exceeds the seven bytes
    // held.
    const Case cases[] = {
        {false, 0, true},  {false, 1, false}, {true, 0, true},   {true, 1, true},
        {true, 4, true},   {true, 5, false},  {true, 8, false},  {false, 8, false},
    };
    for (const Case& c : cases) {
        bool result = c.from1 ? answer.equalsFrom1(request, c.count) : answer.equalsFrom0(request, c.count);
        EXPECT_EQ(result, c.expected) << (c.from1 ? "from 1, count " : "from 0, count ") << c.count;
    }
    ReportBuffer shorter(2);
    EXPECT_FALSE(shorter.equalsFrom1(request, 3));
    EXPECT_FALSE(request.equalsFrom0(shorter, 3));
}

}  // namespace
}  // namespace zel
