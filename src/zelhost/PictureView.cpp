#include "zelhost/PictureView.h"

#include "report/TextEscapes.h"

namespace zel {

web::PictureSnapshot pictureView(const DevicePicture& picture) {
    web::PictureSnapshot view;
    for (std::uint32_t row = 0; row < view.rows.size(); ++row) view.rows[row] = escapeDisplayText(picture.row(row));
    view.leds = picture.ledMask();
    view.lcdControl = picture.lcdControl();
    view.backlight = picture.backlight();
    view.contrast = picture.contrast();
    // The picture keeps at most one character per place of the character RAM.
    for (const auto& [number, rows] : picture.userCharacters()) {
        view.userCharacters[static_cast<std::size_t>(userCharacterIndex(number))] = rows;
    }
    return view;
}

}  // namespace zel
