// The control panel's handling of the lines a server sends: PanelState's
// handleLine for every line the connection's reader would hand on, and the
// preset editors' reading of the replies it passes them. Checks: the lists
// stay within their limit, the contrast slider within its range, and the
// lines the panel would send back hold no line end.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "zelpanel/FontGlyph.h"
#include "zelpanel/PanelState.h"
#include "zelpanel/PresetScreens.h"

namespace {

using zel::fuzz::check;

void checkOutgoing(const std::string& line) {
    check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, "an outgoing line holds a line end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel::PanelState state;
    zel::PresetScreens internal(zel::PresetBank::Internal);
    zel::PresetScreens external(zel::PresetBank::External);
    for (std::string_view line : zel::fuzz::receivedLines(zel::fuzz::asText(data, size))) {
        zel::LineEffect effect = state.handleLine(line);
        if (effect == zel::LineEffect::InternalPresetReply) internal.applyReply(line);
        if (effect == zel::LineEffect::ExternalPresetReply) external.applyReply(line);
        check(state.keyEntries().size() <= zel::PanelState::kListLimit, "the key list outgrew its limit");
        check(state.irEntries().size() <= zel::PanelState::kListLimit, "the infrared list outgrew its limit");
        check(state.values.contrastPosition >= 0 && state.values.contrastPosition <= zel::PanelState::kContrastMax,
              "the contrast left the slider's range");
    }
    checkOutgoing(state.textLine(0));
    checkOutgoing(state.textLine(1));
    checkOutgoing(state.ledLine());
    checkOutgoing(state.lcdLine());
    checkOutgoing(state.contrastLine());
    checkOutgoing(state.backlightLine());
    checkOutgoing(internal.setLine());
    checkOutgoing(external.setLine());
    return 0;
}
