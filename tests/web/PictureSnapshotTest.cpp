/*
 * Checks how a panel picture and its 8-bit text are turned into JSON and UTF-8. The picture test
 * looks for fragments, so it fixes the order of fields inside each fragment but not the whole
 * object. The glyph table is instead compared as one complete string, rebuilt here from glyphRows.
 */
#include <gtest/gtest.h>

#include "web/JsonText.h"
#include "web/PictureSnapshot.h"

namespace zel::web {
namespace {

TEST(PictureSnapshot, JsonCarriesTheRowsSettingsAndUserCharacters) {
    PictureSnapshot picture;
    picture.leds = 0x21;
    picture.lcdControl = 6;
    picture.backlight = 1;
    picture.contrast = 22;
    // In memory the first row holds one backslash and plain quotes; JSON must double the
    // backslash, escape the quotes and keep the trailing spaces.
    picture.rows = {" A\\1B  \"q\"      ", "\\\\x"};
    picture.userCharacters[1] = GlyphRows{1, 2, 3, 4, 5, 6, 7, 0x1f};
    picture.present = true;
    picture.mode = ModuleMode::Flasher;
    std::string json = pictureJson(picture);
    EXPECT_NE(json.find("\"rows\":[\" A\\\\1B  \\\"q\\\"      \",\"\\\\\\\\x\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"leds\":33,\"lcd\":6,\"backlight\":1,\"contrast\":22"), std::string::npos) << json;
    // Rows are written in decimal, so 0x1f becomes 31. The zero glyph in front proves that unset
    // characters are still written and keep index 1 in its place.
    EXPECT_NE(json.find("[0,0,0,0,0,0,0,0],[1,2,3,4,5,6,7,31],[0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"present\":true,\"mode\":\"flasher\"}"), std::string::npos) << json;
}

TEST(PictureSnapshot, GlyphTableIsTheCharacterGeneratorOfThePanel) {
    UserCharacters user{};
    user[2] = {0x1f, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1f, 0};
    std::string json = glyphTableJson(user);
    auto rowsOf = [&](int code) {
        std::string text = "[";
        GlyphRows rows = glyphRows(static_cast<std::uint8_t>(code), user);
        for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + std::to_string(rows[i]);
        return text + "]";
    };
    std::string expected = "{\"columns\":5,\"rows\":8,\"glyphs\":[";
    for (int code = 0; code < 256; ++code) expected += (code ? "," : "") + rowsOf(code);
    EXPECT_EQ(json, expected + "]}");
    // The user character shows at 2 and 10; 'A' is a ROM glyph.
    EXPECT_NE(rowsOf(10), rowsOf(0));
    EXPECT_EQ(rowsOf(10), rowsOf(2));
    EXPECT_NE(rowsOf('A'), rowsOf(0));
}

TEST(JsonText, EightBitTextSurvivesJsonAndUtf8) {
    EXPECT_EQ(jsonString(std::string("a\"\\\x01\x7f\xe9", 6)), "\"a\\\"\\\\\\u0001\\u007f\\u00e9\"");
    const std::string all = [] {
        std::string bytes;
        for (int byte = 1; byte < 256; ++byte) bytes += static_cast<char>(byte);
        return bytes;
    }();
    EXPECT_EQ(latin1FromUtf8(utf8FromLatin1(all)), all);
    // 0xdf splits into its top two bits, giving 0xc3, and its low six bits, giving 0x9f.
    EXPECT_EQ(utf8FromLatin1("\xdf"), "\xc3\x9f");
    // Characters beyond the 8-bit range have no byte of the module.
    EXPECT_EQ(latin1FromUtf8("a\xe2\x82\xac" "b\xf0\x9f\x98\x80"), "a?b?");
}

}  // namespace
}  // namespace zel::web
