/*
 * Holds the constants shared by code that talks to the module: its USB identity, report lengths
 * and ids for keyboard and flasher mode, and the selector for its memories. A report is told apart
 * by its id in byte 0, so ids that can meet in one mode and direction must differ.
 */
#pragma once

#include <cstdint>

namespace zel {

// The module's identity.
inline constexpr std::uint16_t kModuleVendorId = 0x04D8;
inline constexpr std::uint16_t kKeyboardProductId = 2;
// The two modes share the vendor id; the product id tells which one the module is in.
inline constexpr std::uint16_t kFlasherProductId = 1;
inline constexpr const char* kModuleManufacturer = "ORVANT INC";
inline constexpr const char* kKeyboardProduct = "ZEL-COR-20x2";
inline constexpr const char* kFlasherProduct = "ZEL-COR-20x2 Flasher";
inline constexpr std::uint16_t kKeyboardReportLength = 24;
inline constexpr std::uint16_t kFlasherReportLength = 37;

// Error reports: the error is the id itself.
inline constexpr std::uint8_t ERROR_PARAMETER_MISSING = 0x01;
// No id here is 0, so a zero-filled ReportBuffer matches none of them until its id is set.
inline constexpr std::uint8_t ERROR_DATA_MISSING = 0x02;
inline constexpr std::uint8_t ERROR_BLOCK_READONLY = 0x03;
inline constexpr std::uint8_t ERROR_BLOCK_TOO_BIG = 0x05;
inline constexpr std::uint8_t ERROR_SECTION_OVERFLOW = 0x06;

// Module to host, keyboard mode.
inline constexpr std::uint8_t IN_REPORT_KEY = 0x11;
inline constexpr std::uint8_t IN_REPORT_IR = 0x21;
inline constexpr std::uint8_t IN_REPORT_EXT_EE_DATA = 0x31;
inline constexpr std::uint8_t IN_REPORT_INT_EE_DATA = 0x32;

// Host to module, keyboard mode.
inline constexpr std::uint8_t OUT_REPORT_LED = 0x81;
// Ids from host to module have the top bit set (0x81 to 0xEF), while error and module-to-host ids
// in keyboard mode stay below 0x80. Flasher ids have it in both directions, so there it says
// nothing about direction.
inline constexpr std::uint8_t OUT_REPORT_BACKLIGHT = 0x91;
inline constexpr std::uint8_t OUT_REPORT_CONTRAST = 0x92;
inline constexpr std::uint8_t OUT_REPORT_LCD_CONTROL = 0x93;
inline constexpr std::uint8_t OUT_REPORT_LCD_CLEAR = 0x94;
inline constexpr std::uint8_t OUT_REPORT_LCD_TEXT = 0x98;
inline constexpr std::uint8_t OUT_REPORT_LCD_FONT = 0x9C;
inline constexpr std::uint8_t OUT_REPORT_EXT_EE_READ = 0xA1;
inline constexpr std::uint8_t OUT_REPORT_EXT_EE_WRITE = 0xA2;
inline constexpr std::uint8_t OUT_REPORT_INT_EE_READ = 0xA3;
inline constexpr std::uint8_t OUT_REPORT_INT_EE_WRITE = 0xA4;
inline constexpr std::uint8_t OUT_REPORT_RELAY_ONOFF = 0xB1;
inline constexpr std::uint8_t HID_REPORT_EXIT_KEYBOARD = 0xEF;

// Both directions, flasher mode.
inline constexpr std::uint8_t HID_REPORT_GET_VERSION = 0xF1;
inline constexpr std::uint8_t HID_REPORT_ERASE_MEMORY = 0xF2;
inline constexpr std::uint8_t HID_REPORT_READ_MEMORY = 0xF3;
inline constexpr std::uint8_t HID_REPORT_WRITE_MEMORY = 0xF4;
// ReportBuffer::id() also gives 0xFF for an empty buffer, so test empty() before comparing with
// this id.
inline constexpr std::uint8_t HID_REPORT_EXIT_FLASHER = 0xFF;

// The memory a transfer reaches; picks the read, write and erase reports.
enum class MemoryType : int {
    // The values are written out so that inserting an entry does not shift the integers of the
    // others.
    Flash = 0,
    ExternalEeprom = 1,
    InternalEeprom = 2,
};

}  // namespace zel
