#include <gtest/gtest.h>

#include <vector>

#include "hid/ReportDescriptor.h"
#include "zelsim/ModuleIdentity.h"

namespace zel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The boot keyboard of the HID class definition: an 8-byte input report
// (modifiers, reserved byte, six key codes) and a 1-byte LED output report.
const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
    0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,
    0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// A receiver with numbered reports: a mouse (report 1, 3 bytes), a consumer
// control (report 2) whose sizes are changed between push and pop, a feature
// report and a long item that carries nothing.
const Bytes kNumberedReports = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,              // mouse application
    0x85, 0x01, 0x09, 0x01, 0xA1, 0x00,              //   report 1, pointer
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00,  //     buttons
    0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  //     3 x 1 bit
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03,              //     padding 5 bits
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,  //     x, y
    0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  //     2 x 8 bits
    0xC0, 0xC0,                                      //   end, end
    0xFE, 0x02, 0x10, 0xAA, 0xBB,                    // a long item
    0x05, 0x0C, 0x0B, 0x01, 0x00, 0x0C, 0x00,        // consumer page; four-byte usage
    0xA1, 0x01, 0x85, 0x02,                          // application, report 2
    0xA4,                                            //   push (size 8, count 2)
    0x75, 0x10, 0x95, 0x02, 0x81, 0x00,              //   2 x 16 bits
    0xB4,                                            //   pop: 2 x 8 bits again
    0x81, 0x02,                                      //   2 x 8 bits
    0x85, 0x04, 0x95, 0x0A, 0xB1, 0x02,              //   feature report 4: 10 bytes
    0xC0};

TEST(ReportDescriptorTest, BootKeyboardHasNineByteInputAndTwoByteOutputReports) {
    auto caps = parseReportDescriptor(kBootKeyboard);
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->usagePage, 0x01);
    EXPECT_EQ(caps->usage, 0x06);
    EXPECT_EQ(caps->inputReportLength, 9);
    EXPECT_EQ(caps->outputReportLength, 2);
    EXPECT_EQ(caps->featureReportLength, 0);
}

TEST(ReportDescriptorTest, NumberedReportsCountTheLargestReportAndHonourPushAndPop) {
    auto caps = parseReportDescriptor(kNumberedReports);
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->usagePage, 0x01);
    EXPECT_EQ(caps->usage, 0x02);
    EXPECT_EQ(caps->inputReportLength, 7);  // report 2: 32 + 16 bits, plus the id
    EXPECT_EQ(caps->outputReportLength, 0);
    EXPECT_EQ(caps->featureReportLength, 11);
}

TEST(ReportDescriptorTest, TheModulesDescriptorsGiveTheirReportLengths) {
    auto keyboard = parseReportDescriptor(sim::moduleReportDescriptor(sim::Mode::Keyboard));
    auto flasher = parseReportDescriptor(sim::moduleReportDescriptor(sim::Mode::Flasher));
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(flasher);
    EXPECT_EQ(keyboard->usagePage, 0xFF00);
    EXPECT_EQ(keyboard->inputReportLength, 24);
    EXPECT_EQ(keyboard->outputReportLength, 24);
    EXPECT_EQ(flasher->inputReportLength, 37);
    EXPECT_EQ(flasher->outputReportLength, 37);
}

TEST(ReportDescriptorTest, MalformedDescriptorsAreRefused) {
    const std::vector<Bytes> malformed = {
        {0x05},                                // item cut short
        {0x06, 0x00},                          // two-byte item with one byte
        {0xFE, 0x05, 0x10, 0x01},              // long item cut short
        {0xA1, 0x01, 0xB4, 0xC0},              // pop without push
        {0xA1, 0x01, 0x85, 0x00, 0xC0},        // report id 0
        {0xA1, 0x01, 0x75, 0x08, 0x95, 0x01},  // collection never ended
        {0xC0},                                // end without collection
    };
    for (const Bytes& descriptor : malformed) {
        EXPECT_FALSE(parseReportDescriptor(descriptor)) << "item " << int(descriptor[0]);
    }
    auto empty = parseReportDescriptor({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->inputReportLength, 0);
}

}  // namespace
}  // namespace zel
