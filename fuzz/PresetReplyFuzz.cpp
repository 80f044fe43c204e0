// The preset editor's reading of a "get inte"/"get exte" reply
// (PresetScreens::applyReply) on arbitrary replies. Checks: it fills exactly
// the records whose characters are all there, and the set line built from the
// result is the fixed 293 characters with no line end, so that "Download to
// HID" sends one whole line the server can read.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "zelpanel/PresetScreens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zel::PresetScreens;
    // The reply as the connection hands it on: one line, no line end in it.
    std::vector<std::string_view> lines = zel::fuzz::receivedLines(zel::fuzz::asText(data, size));
    if (lines.empty()) return 0;
    std::string_view reply = lines.front();

    PresetScreens screens(size % 2 == 0 ? zel::PresetBank::Internal : zel::PresetBank::External);
    int filled = screens.applyReply(reply);
    int complete = 0;
    while (complete < PresetScreens::kScreens &&
           reply.size() >= PresetScreens::kHeadLength + PresetScreens::kRecordLength * complete +
                               PresetScreens::kRecordData) {
        ++complete;
    }
    zel::fuzz::check(filled == complete, "applyReply filled another number of records");

    for (int index = 0; index < PresetScreens::kScreens; ++index) {
        const zel::PresetScreen& screen = screens.screen(index);
        zel::fuzz::check(screen.minutes.size() == 2 && screen.seconds.size() == 2, "a time field is not two characters");
        zel::fuzz::check(!(screen.disable && screen.fullTime), "a screen is both disabled and full time");
    }
    screens.prepareDownload();
    std::string line = screens.setLine();
    zel::fuzz::check(line.size() == 293, "the set line is not 293 characters");
    zel::fuzz::check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, "the set line holds a line end");
    return 0;
}
