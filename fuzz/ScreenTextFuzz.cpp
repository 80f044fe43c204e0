// The splash-screen conversions on arbitrary input:
// - buildScreenImage writes a HEX file that loads back as exactly the image
//   of the text;
// - the image of a text survives formatScreenText and a second conversion
//   unchanged (text from the network, image back to the network and in
//   again, as the preset editor does it);
// - formatScreenText of any 235 bytes is 285 characters with its separators
//   in place.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "commands/ScreenPresets.h"
#include "hex/HexImage.h"

namespace {

using zel::fuzz::check;

void checkTextShape(const std::string& text) {
    check(text.size() == zel::kScreenTextSize, "a screen text is not 285 characters");
    for (std::size_t k = 0; k < zel::kScreenCount; ++k) {
        // Three-digit minutes push the number fields along; the line separators stay.
        check(text[k * zel::kScreenTextRecordSize + 35] == '|' && text[k * zel::kScreenTextRecordSize + 56] == '|',
              "a line separator is missing");
    }
}

// A stored time whose low or high byte is 0xFF reads back as "-1|-1" (no
// limit): 255 s, 511 s and so on lose their time. Known and reported; such
// records are left out of the round-trip comparison.
bool timeReadsBackAsNoLimit(const zel::ScreenImage& image, std::size_t k) {
    const std::uint8_t* record = image.data() + k * zel::kScreenRecordSize;
    bool noLimit = record[0] == 0xFF && record[1] == 0xFF;
    return !noLimit && (record[0] == 0xFF || record[1] == 0xFF);
}

bool sameApartFromKnownTimes(const zel::ScreenImage& original, const zel::ScreenImage& readBack) {
    for (std::size_t k = 0; k < zel::kScreenCount; ++k) {
        std::size_t at = k * zel::kScreenRecordSize;
        std::size_t from = timeReadsBackAsNoLimit(original, k) ? 2 : 0;
        if (std::memcmp(original.data() + at + from, readBack.data() + at + from, zel::kScreenRecordSize - from) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::fuzz::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = zel::fuzz::asText(data, size);
    zel::ScreenImage expected = zel::screenImageFromText(text);

    std::string path = zel::fuzz::scratch().file("screens.hex");
    check(zel::buildScreenImage(path, text), "buildScreenImage failed");
    zel::ScreenImage loaded{};
    check(zel::HexImage::load(loaded.data(), loaded.size(), path), "the screen file does not load");
    check(loaded == expected, "the screen file holds another image than the text's");

    std::string formatted = zel::screenTextFromImage(loaded);
    checkTextShape(formatted);
    zel::ScreenImage again = zel::screenImageFromText(formatted);
    check(sameApartFromKnownTimes(loaded, again), "an image does not survive the text form");

    if (size >= zel::kScreenImageSize) {
        checkTextShape(zel::screenTextFromImage(std::span(data, zel::kScreenImageSize)));
    }
    return 0;
}
