#include <gtest/gtest.h>

#include <string>

#include "zelhost/PictureView.h"

namespace zel {
namespace {

// The page shows what a newcomer is greeted with: each row escaped exactly as
// in its "set text" line, and a character redefined through a number beyond 7
// in the place it shares.
TEST(PictureView, ShowsThePictureAsTheGreetingHasIt) {
    DevicePicture picture;
    picture.set(DevicePicture::Setting::LedMask, 0x15);
    picture.set(DevicePicture::Setting::LcdControl, 0x0c);
    picture.set(DevicePicture::Setting::Backlight, 1);
    picture.set(DevicePicture::Setting::Contrast, 200);
    const std::uint8_t text[] = {'A', '\\', 0x01, 0xe9, ' ', '"', 0x7f};
    picture.writeText(2, 1, text, sizeof text);
    picture.defineCharacter(3, GlyphRows{1, 1, 1, 1, 1, 1, 1, 1});
    picture.defineCharacter(9, GlyphRows{1, 2, 3, 4, 5, 6, 7, 0x1f});

    web::PictureSnapshot view = pictureView(picture);
    for (std::uint32_t row = 0; row < 2; ++row) {
        const std::string line = picture.textLine(row);
        EXPECT_EQ(view.rows[row], line.substr(std::string("set text 0 R ").size())) << line;
    }
    EXPECT_NE(view.rows[1], std::string(20, ' '));
    EXPECT_EQ(view.leds, 0x15);
    EXPECT_EQ(view.lcdControl, 0x0c);
    EXPECT_EQ(view.backlight, 1);
    EXPECT_EQ(view.contrast, 200);
    EXPECT_EQ(view.userCharacters[1], (GlyphRows{1, 2, 3, 4, 5, 6, 7, 0x1f}));
    EXPECT_EQ(view.userCharacters[3], (GlyphRows{1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(view.userCharacters[0], GlyphRows{});
}

}  // namespace
}  // namespace zel
