#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/DevicePicture.h"
#include "report/ReportBuffer.h"

namespace zel {

// The output reports that carry the display's commands to the module.
ReportBuffer settingReport(DevicePicture::Setting which, std::uint8_t value);
// The row and column go as their low bytes; `count` bytes of text follow.
ReportBuffer textReport(std::uint32_t column, std::uint32_t row, const std::uint8_t* text, std::size_t count);
ReportBuffer glyphReport(std::uint8_t number, const GlyphRows& rows);
// The low 16 bits of the time, low byte first.
ReportBuffer relayReport(std::int32_t timeMs);

// What puts the whole picture on a module that shows something else: the user
// characters first (in number order), then the settings, then both rows whole.
std::vector<ReportBuffer> pictureReports(const DevicePicture& picture);

}  // namespace zel
