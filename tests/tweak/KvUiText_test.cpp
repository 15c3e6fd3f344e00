// The UI texture table's loading and release, the text path through the
// scratch texture (mask, copy, quad, the 256 x 256 bound) and the editor's
// number formats.

#include "KvTweakTestSupport.h"

#include "support/KvTextAscii.h"
#include "tweak/KvUiText.h"

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class UiTextTest : public TweakTest {};

// Digits past the second decimal are cut, not rounded, so 0.999 gives "0.99" and 0.005 gives
// "0.0". One decimal stays after the zeros are trimmed, and a small negative value keeps its sign,
// as in "-0.0".
TEST_F(UiTextTest, FormatUiFloatKeepsTwoDecimalsWithoutRoundingAndTrimsZeros) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {12.5f, "12.5"},   {5000.0f, "5000.0"}, {-1000.0f, "-1000.0"}, {0.999f, "0.99"},
        {0.0f, "0.0"},     {-10.0f, "-10.0"},   {12.345f, "12.34"},    {0.005f, "0.0"},
        {-0.001f, "-0.0"}, {0.1f, "0.1"},       {1e10f, "10000000000.0"},
        {-3.4e38f, "-339999995214436424907732413799364296704.0"},
    };
    for (const auto& c : cases) {
        // The longest case, -3.4e38, takes 42 characters plus the terminator, so kUiNumberLength
        // must leave room for at least 43.
        char16_t text[kUiNumberLength];
        FormatUiFloat(c.value, text, kUiNumberLength);
        EXPECT_EQ(Narrow(text), c.text) << c.value;
    }
}

TEST_F(UiTextTest, FormatUiIntIsDecimal) {
    const struct {
        i32 value;
        // The lowest value is written as a subtraction because 2147483648 on its own does not fit
        // a 32-bit int.
        const char* text;
    } cases[] = {{0, "0"}, {-5, "-5"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
    for (const auto& c : cases) {
        char16_t text[kUiNumberLength];
        FormatUiInt(c.value, text, kUiNumberLength);
        EXPECT_EQ(Narrow(text), c.text);
    }
}

// Opacity is 255 minus the lowest byte of the pixel: 0x80 gives 0x7F and 0xFE gives 0x01. The
// other bytes are ignored, so 0x00FF0000 counts as black and 0xFF0000FF as white. The array is
// rewritten in place.
TEST_F(UiTextTest, DarknessBecomesOpacityInTheRequestedColour) {
    u32 pixels[] = {0x00000000, 0x00FFFFFF, 0x00808080, 0x00FF0000, 0xFF0000FF, 0x000000FE};
    TextBitmapToMask(pixels, 6, 0x12ABCDEF);     // the colour's alpha is ignored
    EXPECT_EQ(pixels[0], 0xFFABCDEFu);          // black: opaque
    EXPECT_EQ(pixels[1], 0x00ABCDEFu);          // white: transparent
    EXPECT_EQ(pixels[2], 0x7FABCDEFu);          // grey: partial
    EXPECT_EQ(pixels[3], 0xFFABCDEFu);          // only the blue byte counts
    EXPECT_EQ(pixels[4], 0x00ABCDEFu);
    EXPECT_EQ(pixels[5], 0x01ABCDEFu);
}

TEST_F(UiTextTest, TextIsRenderedMaskedCopiedAndDrawnAtOneTexelPerPixel) {
    // The box is 100 wide and 20 high, so the quad runs from 30,40 to 130,60. It is drawn in plain
    // white because the mask has already put the green into the texels.
    DrawUiText(u"A B", 30, 40, 100, u"Arial", 16, 0xFF00FF00, 1, 0, 20);
    const Lines expected = {
        "RenderText A B 100 20 Arial 16 1 0",
        "CopyPixelsToTexture ui0 100 20",
        "DrawUiQuad 30 40 130 60 12 FFFFFFFF ui0",
    };
    EXPECT_EQ(UiTrace(), expected);
    const KvFakeTexture* scratch = KvFakeDevice::Find(KvUiTextures::Texture(KvUiTextures::kScratch));
    ASSERT_NE(scratch, nullptr);
    // Rows in the scratch texture are 256 texels apart whatever the box width. In row 3, column 2
    // falls in the first cell (0 to 6), 9 in the blank (7 to 13) and 16 in the third (14 to 20).
    EXPECT_EQ(scratch->texels[3 * 256 + 2], 0xFF00FF00u);      // in 'A'
    EXPECT_EQ(scratch->texels[3 * 256 + 9], 0x0000FF00u);      // in the blank
    EXPECT_EQ(scratch->texels[3 * 256 + 16], 0xFF00FF00u);     // in 'B'
}

// Width and height are limited separately, so 257 by 10 becomes 256 by 10. A zero or negative side
// ends the call before any rendering, which is why those cases expect an empty trace.
TEST_F(UiTextTest, TextBoxIsCutToTheScratchTextureAndAnEmptyBoxDrawsNothing) {
    const struct {
        i32 width, boxHeight;
        const char* render;     // null: nothing at all
    } cases[] = {
        {300, 400, "RenderText x 256 256 Arial 16 0 0"},
        {256, 256, "RenderText x 256 256 Arial 16 0 0"},
        {257, 10, "RenderText x 256 10 Arial 16 0 0"},
        {0, 10, nullptr},
        {10, 0, nullptr},
        {-4, 10, nullptr},
    };
    for (const auto& c : cases) {
        ClearDrawTrace();
        DrawUiText(u"x", 0, 0, c.width, u"Arial", 16, 0, 0, 0, c.boxHeight);
        if (c.render == nullptr) {
            EXPECT_TRUE(DrawTrace().empty()) << c.width << "x" << c.boxHeight;
        } else {
            // A drawn text leaves three lines: the render, the copy and the quad. The assert also
            // guards the index below.
            ASSERT_EQ(DrawTrace().size(), 3u);
            EXPECT_EQ(DrawTrace()[0], c.render);
        }
    }
}

TEST_F(UiTextTest, NothingIsDrawnWhenRenderingFailsOrThereIsNoScratchTexture) {
    // The fake traces the attempt and then fails, so a single line means that neither the copy nor
    // the quad followed.
    KvFakeTweakPlatform::Get().renderFails = true;
    DrawUiText(u"x", 0, 0, 10, u"Arial", 16, 0, 0, 0, 10);
    EXPECT_EQ(DrawTrace().size(), 1u);      // the attempt only
    KvFakeTweakPlatform::Get().renderFails = false;

    ClearDrawTrace();
    // With no scratch texture even the render line is absent, so the texture has to be checked
    // before the text is rendered.
    KvUiTextures::table[KvUiTextures::kScratch].texture = nullptr;
    DrawUiText(u"x", 0, 0, 10, u"Arial", 16, 0, 0, 0, 10);
    EXPECT_TRUE(DrawTrace().empty());
}

TEST_F(UiTextTest, MeasuringGivesTheWholeTextAndTheRunningExtents) {
    i32 w = -1;
    i32 h = -1;
    // The longer line has 3 characters, so the width is 3 * 7 = 21, and two lines give 2 * 16 =
    // 32. The outputs start at -1 to show that both are written.
    MeasureUiText(u"ab\ncde", u"Arial", 16, 0, 0, &w, &h);
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 32);
    i32 extents[5] = {-1, -1, -1, -1, -1};
    // Asks for five extents of a three-character text. The fake would go on to 28 and 35, so the
    // repeated 21 comes from the function under test.
    MeasureUiTextExtents(u"abc", extents, 5, u"Arial", 16, 0, 0);
    // Past the text's end the last extent repeats.
    EXPECT_EQ(std::vector<i32>(extents, extents + 5), (std::vector<i32>{7, 14, 21, 21, 21}));
}

TEST_F(UiTextTest, TheTableLoadsInIndexOrderFromTheUiFolderAndReleasesEverything) {
    // The fixture has already filled the table. Dropping those textures and clearing the device
    // makes the numbering start at tex1 again, so table index i loads as texture i + 1.
    KvUiTextures::ReleaseAll();
    KvFakeDevice::Clear();
    ClearDrawTrace();
    KvUiTextures::LoadAll();
    const Lines loads = DrawTraceWithPrefix("LoadUiTexture");
    // Asserts the count first, since the checks below index up to entry 27.
    ASSERT_EQ(loads.size(), 28u);
    EXPECT_EQ(loads[0], "LoadUiTexture null tex1");                           // the scratch texture
    EXPECT_EQ(loads[1], "LoadUiTexture ui\\border_corner.tga tex2");
    EXPECT_EQ(loads[6], "LoadUiTexture ui\\border_shadow_horz.tga tex7");
    EXPECT_EQ(loads[15], "LoadUiTexture ui\\button_fill.tga tex16");
    EXPECT_EQ(loads[22], "LoadUiTexture ui\\block1.tga tex23");
    // The block files are not in numerical order: block6 comes right after block1, and block5 is
    // last. Code that refers to a texture by index depends on this order.
    EXPECT_EQ(loads[23], "LoadUiTexture ui\\block6.tga tex24");
    EXPECT_EQ(loads[27], "LoadUiTexture ui\\block5.tga tex28");
    i32 w;
    i32 h;
    KvUiTextures::Size(KvUiTextures::kScratch, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    // Index 28 is one past the last entry and -1 is below the first. Both are answered with an
    // empty result, a zero width or a null texture, without reading outside the table.
    KvUiTextures::Size(28, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(KvUiTextures::Texture(-1), nullptr);

    KvUiTextures::ReleaseAll();
    EXPECT_EQ(KvFakeDevice::LiveCount(), 0);
    // The scratch texture is released along with the loaded files, so the count matches the 28
    // loads.
    EXPECT_EQ(DrawTraceWithPrefix("ReleaseUiTexture").size(), 28u);
}

}
