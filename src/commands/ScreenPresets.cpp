/*
 * Converts splash screens between protocol text and the stored image, one record at a time. Both
 * directions step through text and image with fixed record sizes, so a field's place never depends
 * on the content before it. Building a file first makes the whole image in memory, then hands it
 * to the HEX writer.
 */
#include "commands/ScreenPresets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hex/HexFileWriter.h"

namespace zel {
namespace {

constexpr std::size_t kLineLength = 20;
constexpr std::size_t kFieldsLength = 15;  // "mm|ss|nn|rr|ll|"
constexpr int kMaxMinutesOrSeconds = 59;
constexpr std::uint16_t kNoTimeLimit = 0xFFFF;

// Offsets in a stored record.
constexpr std::size_t kTimeOffset = 0;
constexpr std::size_t kNextSlotOffset = 2;
constexpr std::size_t kRepetitionOffset = 3;
constexpr std::size_t kLedsOffset = 4;
constexpr std::size_t kLine1Offset = 5;
constexpr std::size_t kLine2Offset = 26;

// Positions in a text record.
constexpr std::size_t kMinutesPosition = 0;
constexpr std::size_t kSecondsPosition = 3;
constexpr std::size_t kNextSlotPosition = 6;
constexpr std::size_t kRepetitionPosition = 9;
constexpr std::size_t kLedsPosition = 12;
constexpr std::size_t kLine1Position = 15;
constexpr std::size_t kLine2Position = 36;

// A two-character field read like a C number: leading blanks and a sign are
// allowed, reading stops at the first non-digit, no digits give 0.
long readField(const char* field, int base) {
    // The copy gives strtol a terminated string, so it cannot read past the two characters of the
    // field.
    char text[3] = {field[0], field[1], '\0'};
    return std::strtol(text, nullptr, base);
}

void fillRecord(const char* text, std::uint8_t* record) {
    // Only the upper end is limited here; a negative value passes through and selects the no-limit
    // time below.
    long minutes = std::min<long>(readField(text + kMinutesPosition, 10), kMaxMinutesOrSeconds);
    long seconds = std::min<long>(readField(text + kSecondsPosition, 10), kMaxMinutesOrSeconds);
    // "12|34" gives 754, stored as F2 02. A negative minute or second field gives FF FF instead.
    // The largest real time is 3599, so it fits 16 bits easily.
    std::uint16_t time = (minutes >= 0 && seconds >= 0) ? static_cast<std::uint16_t>(minutes * 60 + seconds)
                                                        : kNoTimeLimit;
    record[kTimeOffset] = static_cast<std::uint8_t>(time & 0xFF);
    record[kTimeOffset + 1] = static_cast<std::uint8_t>(time >> 8);
    // These three fields are hexadecimal and keep their low byte, so "-1" is stored as FF.
    record[kNextSlotOffset] = static_cast<std::uint8_t>(readField(text + kNextSlotPosition, 16));
    record[kRepetitionOffset] = static_cast<std::uint8_t>(readField(text + kRepetitionPosition, 16));
    record[kLedsOffset] = static_cast<std::uint8_t>(readField(text + kLedsPosition, 16));
    for (std::size_t i = 0; i < kLineLength; ++i) {
        char c1 = text[kLine1Position + i];
        char c2 = text[kLine2Position + i];
        // Zeros, as left by a text that ends early, become blanks, so the stored line has its full
        // 20 characters before the closing zero.
        record[kLine1Offset + i] = static_cast<std::uint8_t>(c1 == '\0' ? ' ' : c1);
        record[kLine2Offset + i] = static_cast<std::uint8_t>(c2 == '\0' ? ' ' : c2);
    }
    record[kLine1Offset + kLineLength] = 0;
    record[kLine2Offset + kLineLength] = 0;
}

void formatRecord(const std::uint8_t* record, char* text) {
    char fields[64];
    if (record[0] == 0xFF || record[1] == 0xFF) {
        std::snprintf(fields, sizeof fields, "-1|-1|%02x|%02x|%02x|", record[kNextSlotOffset],
                      record[kRepetitionOffset], record[kLedsOffset]);
    } else {
        // F2 02 gives 242 + 512 = 754, printed as "12|34".
        int time = record[0] + 256 * record[1];
        std::snprintf(fields, sizeof fields, "%02d|%02d|%02x|%02x|%02x|", time / 60, time % 60,
                      record[kNextSlotOffset], record[kRepetitionOffset], record[kLedsOffset]);
    }
    // Minutes of three or more digits push the fields past 15 characters: the rest is cut.
    std::copy_n(fields, kFieldsLength, text);
    // Copies all 20 bytes whatever they hold; the closing zero is left out and a bar takes its
    // place.
    std::copy_n(record + kLine1Offset, kLineLength, text + kLine1Position);
    text[kLine1Position + kLineLength] = '|';
    std::copy_n(record + kLine2Offset, kLineLength, text + kLine2Position);
    text[kLine2Position + kLineLength] = '|';
}

}  // namespace

ScreenImage screenImageFromText(std::string_view text) {
    // Starts as all zeros, so each record can be read at full length even when the text is
    // shorter. A record missing entirely becomes time 0 with blank lines.
    std::array<char, kScreenTextSize> area{};
    std::copy_n(text.begin(), std::min(text.size(), area.size()), area.begin());
    ScreenImage image{};
    for (std::size_t k = 0; k < kScreenCount; ++k) {
        fillRecord(area.data() + k * kScreenTextRecordSize, image.data() + k * kScreenRecordSize);
    }
    return image;
}

std::string screenTextFromImage(std::span<const std::uint8_t> image) {
    std::string text(kScreenTextSize, '\0');
    // Too short an image yields 285 zero characters, never a partly converted text.
    if (image.size() < kScreenImageSize) return text;
    for (std::size_t k = 0; k < kScreenCount; ++k) {
        formatRecord(image.data() + k * kScreenRecordSize, text.data() + k * kScreenTextRecordSize);
    }
    return text;
}

bool buildScreenImage(const std::string& path, std::string_view text) {
    ScreenImage image = screenImageFromText(text);
    return writeHexImage(path, image.data(), image.size());
}

}  // namespace zel
