// The GUI's text on real GDI: the font's settings, text rendered black on
// white into a memory bitmap and read back (opaque strokes, transparent
// background once masked, a line break giving a second line), and the
// measures the caret and centring rely on.

#include "tweak/KvTweakPlatform.h"
#include "tweak/KvUiText.h"
#include "tweak/win32/KvUiFont.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace {

constexpr i32 kW = 96;
constexpr i32 kH = 64;

// The starting box is inverted, so the first dark pixel replaces all four edges. With no dark
// pixel, left stays 96 and right stays -1.
struct Ink {
    i32 dark = 0;           // blue byte below 128
    i32 left = kW;          // bounding box of the dark pixels
    i32 top = kH;
    i32 right = -1;
    i32 bottom = -1;
};

// Reads the pixels row by row with no padding. The edges it returns are inclusive.
Ink InkOf(const std::vector<u32>& pixels) {
    Ink ink;
    for (i32 y = 0; y < kH; ++y) {
        for (i32 x = 0; x < kW; ++x) {
            if ((pixels[static_cast<size_t>(y * kW + x)] & 0xFF) < 128) {
                ink.dark += 1;
                ink.left = x < ink.left ? x : ink.left;
                ink.top = y < ink.top ? y : ink.top;
                ink.right = x > ink.right ? x : ink.right;
                ink.bottom = y > ink.bottom ? y : ink.bottom;
            }
        }
    }
    return ink;
}

std::vector<u32> Render(const char16_t* text, i32 bold = 0) {
    // The fill is neither white nor light: its blue byte 0x78 is 120, below 128. Pixels that
    // rendering failed to overwrite would therefore count as ink and fail the white check.
    std::vector<u32> pixels(static_cast<size_t>(kW * kH), 0x12345678u);
    EXPECT_TRUE(KvTweakPlatform::RenderText(text, u"Arial", 16, bold, 0, kW, kH, pixels.data()));
    return pixels;
}

TEST(UiTextGdi, FontTakesTheCharacterHeightWeightItalicAndACutFace) {
    HFONT font = CreateUiFont(1, 26, 1, u"Verdana");
    ASSERT_NE(font, nullptr);
    LOGFONTW info = {};
    // GetObjectW returns the number of bytes it stored, so this confirms that the whole structure
    // was filled.
    ASSERT_EQ(GetObjectW(font, sizeof(info), &info), static_cast<int>(sizeof(info)));
    // A negative lfHeight asks GDI for the character height, while a positive one would mean the
    // cell height including internal leading.
    EXPECT_EQ(info.lfHeight, -26);
    EXPECT_EQ(info.lfWeight, 700);
    EXPECT_EQ(info.lfItalic, 1);
    EXPECT_EQ(info.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(std::wstring(info.lfFaceName), L"Verdana");
    DeleteObject(font);

    const char16_t* longFace = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";     // 40 units
    font = CreateUiFont(0, 16, 0, longFace);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(GetObjectW(font, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.lfWeight, 400);
    EXPECT_EQ(info.lfItalic, 0);
    // LOGFONTW holds 32 units with the terminator, so 31 of the 40 survive: 26 capitals and
    // "abcde".
    EXPECT_EQ(std::wstring(info.lfFaceName), L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
    DeleteObject(font);
}

TEST(UiTextGdi, TextRendersBlackOnWhiteFromTheTopLeft) {
    const std::vector<u32> pixels = Render(u"Hi");
    const Ink ink = InkOf(pixels);
    // Without ink the right and bottom edges would be -1 and the upper bounds below would pass for
    // nothing, hence the fatal check.
    ASSERT_GT(ink.dark, 10);
    i32 w;
    i32 h;
    KvTweakPlatform::MeasureText(u"Hi", u"Arial", 16, 0, 0, &w, &h);
    // The strokes lie inside the measured box at the top-left corner.
    EXPECT_GE(ink.left, 0);
    EXPECT_LE(ink.left, 4);
    EXPECT_LE(ink.right, w);
    EXPECT_LE(ink.bottom, h);
    // Everything outside it is white.
    for (i32 y = 0; y < kH; ++y) {
        // Starts at w + 1 because the check above still allows ink in column w.
        for (i32 x = w + 1; x < kW; ++x) {
            ASSERT_EQ(pixels[static_cast<size_t>(y * kW + x)] & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
        }
    }

    std::vector<u32> mask = pixels;
    // The mask takes its colour from the argument and its alpha from the darkness of the pixel:
    // black becomes 0xFF, white becomes 0.
    TextBitmapToMask(mask.data(), kW * kH, 0xFF0000FF);
    i32 opaque = 0;
    for (u32 p : mask) {
        EXPECT_EQ(p & 0xFFFFFF, 0x0000FFu);
        opaque += (p >> 24) == 0xFF ? 1 : 0;
    }
    EXPECT_GT(opaque, 0);                               // black strokes: fully opaque
    // The last pixel is the bottom right corner, far from the short text.
    EXPECT_EQ(mask[static_cast<size_t>(kH * kW - 1)] >> 24, 0u);  // background: transparent
}

TEST(UiTextGdi, ALineBreakStartsASecondLineInTheSameBox) {
    i32 w;
    i32 lineHeight;
    KvTweakPlatform::MeasureText(u"H", u"Arial", 16, 0, 0, &w, &lineHeight);
    const Ink one = InkOf(Render(u"H"));
    const Ink two = InkOf(Render(u"H\nH"));
    ASSERT_GT(one.dark, 0);
    EXPECT_EQ(two.top, one.top);
    // The same glyph is drawn again at the same x, so the lowest ink moves down by exactly one
    // line height and the dark count doubles.
    EXPECT_EQ(two.bottom, one.bottom + lineHeight);
    EXPECT_EQ(two.dark, 2 * one.dark);
}

TEST(UiTextGdi, BoldTextIsDarkerThanRegular) {
    // Bold strokes are thicker at the same height, so they cover more pixels.
    EXPECT_GT(InkOf(Render(u"Wide", 1)).dark, InkOf(Render(u"Wide", 0)).dark);
}

TEST(UiTextGdi, ExtentsRunUpToTheWholeTextsWidth) {
    i32 whole;
    i32 h;
    KvTweakPlatform::MeasureText(u"Tuning", u"Arial", 16, 0, 0, &whole, &h);
    EXPECT_GT(h, 0);
    i32 extents[6] = {};
    // Entry i is the width of the first i + 1 characters, so entry 0 must equal the width of "T"
    // and entry 5 that of the whole word.
    KvTweakPlatform::MeasureTextExtents(u"Tuning", 6, u"Arial", 16, 0, 0, extents);
    for (i32 i = 1; i < 6; ++i) {
        EXPECT_GT(extents[i], extents[i - 1]);
    }
    EXPECT_EQ(extents[5], whole);
    i32 first;
    KvTweakPlatform::MeasureText(u"T", u"Arial", 16, 0, 0, &first, &h);
    EXPECT_EQ(extents[0], first);
}

}
