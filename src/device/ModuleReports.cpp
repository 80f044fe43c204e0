/*
 * Turns display commands into output reports ready to be sent. Each builder has ReportBuffer lay
 * down the id, the length and the leading bytes, then copies any longer payload in behind them.
 * pictureReports runs a whole DevicePicture through these builders and returns the reports in
 * sending order.
 */
#include "device/ModuleReports.h"

#include <cstring>

#include "report/ReportIds.h"

namespace zel {
namespace {

std::uint8_t low8(std::uint32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

std::uint8_t settingReportId(DevicePicture::Setting which) {
    switch (which) {
        case DevicePicture::Setting::LedMask: return OUT_REPORT_LED;
        case DevicePicture::Setting::LcdControl: return OUT_REPORT_LCD_CONTROL;
        case DevicePicture::Setting::Backlight: return OUT_REPORT_BACKLIGHT;
        case DevicePicture::Setting::Contrast: return OUT_REPORT_CONTRAST;
    }
    return 0;
}

}  // namespace

ReportBuffer settingReport(DevicePicture::Setting which, std::uint8_t value) {
    ReportBuffer report;
    report.build(settingReportId(which), 1, {value});
    return report;
}

ReportBuffer textReport(std::uint32_t column, std::uint32_t row, const std::uint8_t* text, std::size_t count) {
    ReportBuffer report;
    // The length counts row, column and count besides the text, so 20 characters give 23. The text
    // starts at byte 4, behind the id and those three.
    report.build(OUT_REPORT_LCD_TEXT, 3 + count, {low8(row), low8(column), static_cast<std::uint8_t>(count)});
    std::memcpy(report.data() + 4, text, count);
    return report;
}

ReportBuffer glyphReport(std::uint8_t number, const GlyphRows& rows) {
    ReportBuffer report;
    report.build(OUT_REPORT_LCD_FONT, 1 + rows.size(), {number});
    std::memcpy(report.data() + 2, rows.data(), rows.size());
    return report;
}

ReportBuffer relayReport(std::int32_t timeMs) {
    // The unsigned copy gives negative times a defined bit pattern: 1000 (0x03E8) goes out as E8
    // 03, and -1 as FF FF.
    auto time = static_cast<std::uint32_t>(timeMs);
    ReportBuffer report;
    report.build(OUT_REPORT_RELAY_ONOFF, 2, {low8(time), low8(time >> 8)});
    return report;
}

std::vector<ReportBuffer> pictureReports(const DevicePicture& picture) {
    std::vector<ReportBuffer> reports;
    // The map iterates by ascending number, which gives the order the header promises.
    for (const auto& [number, rows] : picture.userCharacters()) reports.push_back(glyphReport(number, rows));
    for (DevicePicture::Setting which : DevicePicture::kSettings) {
        reports.push_back(settingReport(which, picture.setting(which)));
    }
    for (std::uint32_t row = 0; row < 2; ++row) {
        // Sending all 20 columns, spaces included, overwrites whatever text the module had there.
        reports.push_back(textReport(0, row, picture.row(row).data(), DevicePicture::kRowLength));
    }
    return reports;
}

}  // namespace zel
