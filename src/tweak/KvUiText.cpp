// The UI texture table, the text path through the scratch texture, text
// measuring and the editor's number formats.

#include "tweak/KvUiText.h"

#include "core/KvString.h"
#include "graphics/KvGuiDraw.h"
#include "graphics/KvUiImageFiles.h"
#include "tweak/KvTweakPlatform.h"

#include <cstdio>

namespace {

// One text's bitmap, reused by every draw (main thread only).
u32 textPixels[KvUiTextures::kScratchSize * KvUiTextures::kScratchSize];

}

// Row n takes path n - 1 because entry 0, the scratch texture, has no file: KV_UI_IMAGE(1) reads
// kPaths[0] and KV_UI_IMAGE(27) reads kPaths[26]. The id written here has to stay equal to the
// row's index.
#define KV_UI_IMAGE(n) {n, KvUiImageFiles::kPaths[n - 1], nullptr}
KvUiTexture KvUiTextures::table[KvUiTextures::kCount] = {
    {0, nullptr, nullptr},
    KV_UI_IMAGE(1),  KV_UI_IMAGE(2),  KV_UI_IMAGE(3),  KV_UI_IMAGE(4),  KV_UI_IMAGE(5),  KV_UI_IMAGE(6),
    KV_UI_IMAGE(7),  KV_UI_IMAGE(8),  KV_UI_IMAGE(9),  KV_UI_IMAGE(10), KV_UI_IMAGE(11), KV_UI_IMAGE(12),
    KV_UI_IMAGE(13), KV_UI_IMAGE(14), KV_UI_IMAGE(15), KV_UI_IMAGE(16), KV_UI_IMAGE(17), KV_UI_IMAGE(18),
    KV_UI_IMAGE(19), KV_UI_IMAGE(20), KV_UI_IMAGE(21), KV_UI_IMAGE(22), KV_UI_IMAGE(23), KV_UI_IMAGE(24),
    KV_UI_IMAGE(25), KV_UI_IMAGE(26), KV_UI_IMAGE(27),
};
#undef KV_UI_IMAGE
// The array takes its length from kCount, so a new image needs its path, a raised kCount, a new
// row above and the literal 28 below changed together.
static_assert(KvUiImageFiles::kCount + 1 == KvUiTextures::kCount, "one file per UI image after the scratch texture");
static_assert(sizeof(KvUiTextures::table) / sizeof(KvUiTextures::table[0]) == 28, "UI texture table");
static_assert(KvUiTextures::kScratchSize == KvGuiDraw::kScratchSize, "scratch texture size");

// Each texture pointer is overwritten without a release, so a second load has to follow
// ReleaseAll. Entry 0 passes a null path, which stands for the blank scratch texture.
void KvUiTextures::LoadAll() {
    for (KvUiTexture& entry : table) {
        entry.texture = LoadUiTexture(entry.path);
    }
}

// Emptying each pointer makes a repeated call harmless and lets Texture() answer null afterwards,
// so DrawUiText then returns early.
void KvUiTextures::ReleaseAll() {
    for (KvUiTexture& entry : table) {
        if (entry.texture != nullptr) {
            ReleaseUiTexture(entry.texture);
            entry.texture = nullptr;
        }
    }
}

KvDeviceTexture* KvUiTextures::Texture(i32 index) {
    return index >= 0 && index < kCount ? table[index].texture : nullptr;
}

void KvUiTextures::Size(i32 index, i32* width, i32* height) {
    UiTextureSize(Texture(index), width, height);
}

// ---- Text ----

void DrawUiText(const char16_t* text, i32 left, i32 top, i32 width, const char16_t* face, i32 pixelHeight,
                u32 colour, i32 bold, i32 italic, i32 boxHeight) {
    // Both sides are cut to the scratch size because textPixels and the scratch texture hold no
    // more: a box of 300 x 20 is drawn as 256 x 20.
    const i32 w = width < KvUiTextures::kScratchSize ? width : KvUiTextures::kScratchSize;
    const i32 h = boxHeight < KvUiTextures::kScratchSize ? boxHeight : KvUiTextures::kScratchSize;
    KvDeviceTexture* scratch = KvUiTextures::Texture(KvUiTextures::kScratch);
    if (w <= 0 || h <= 0 || scratch == nullptr || text == nullptr) {
        return;
    }
    if (!KvTweakPlatform::RenderText(text, face, pixelHeight, bold, italic, w, h, textPixels)) {
        return;
    }
    // The bitmap is packed with w pixels per row, so the first w * h entries are the whole picture
    // and are converted in place. The copy and the quad follow at once, since the next text reuses
    // both the buffer and the texture.
    TextBitmapToMask(textPixels, w * h, colour);
    CopyPixelsToTexture(textPixels, scratch, w, h);
    // The repeat flags show exactly the top-left w x h texels, one per pixel.
    DrawUiQuad(left, top, left + w, top + h, 12, 0xFFFFFFFFu, scratch);
}

void MeasureUiText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic, i32* width,
                   i32* height) {
    *width = 0;
    *height = 0;
    // The outputs were zeroed first, so a null text measures 0 x 0 and callers can do arithmetic
    // on the result.
    if (text != nullptr) {
        KvTweakPlatform::MeasureText(text, face, pixelHeight, bold, italic, width, height);
    }
}

void MeasureUiTextExtents(const char16_t* text, i32* extents, i32 count, const char16_t* face, i32 pixelHeight,
                          i32 bold, i32 italic) {
    if (text == nullptr || extents == nullptr || count <= 0) {
        return;
    }
    const i32 length = LengthW(text);
    // Entries past the text's end start at zero, which is what remains for an empty text, where
    // there is no last width to repeat.
    for (i32 i = length; i < count; ++i) {
        extents[i] = 0;
    }
    KvTweakPlatform::MeasureTextExtents(text, count < length ? count : length, face, pixelHeight, bold, italic,
                                        extents);
    // Indices beyond the text repeat its full width. With two characters 7 and 15 pixels wide in
    // total and count 4, the result is 7, 15, 15, 15.
    for (i32 i = length; i < count && length > 0; ++i) {
        extents[i] = extents[length - 1];
    }
}

// Only the lowest byte of each pixel is read, and the whole pixel is replaced. With colour
// 0xFF112233, white gives alpha 0, black gives 0xFF112233, and a smoothed edge pixel of 0x404040
// gives 0xBF112233.
void TextBitmapToMask(u32* pixels, i32 count, u32 colour) {
    const u32 rgb = colour & 0xFFFFFFu;
    for (i32 i = 0; i < count; ++i) {
        pixels[i] = ((255u - (pixels[i] & 0xFFu)) << 24) | rgb;
    }
}

// ---- Numbers ----

void FormatUiFloat(float value, char16_t* text, i32 count) {
    if (count <= 0) {
        return;
    }
    // The longest finite float prints as a sign, 39 digits, the point and six decimals, which fits
    // well within this buffer.
    char narrow[kUiNumberLength];
    std::snprintf(narrow, sizeof(narrow), "%f", static_cast<double>(value));
    i32 i = 0;
    for (; narrow[i] != 0 && i < count - 1; ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
    }
    text[i] = 0;
    for (i32 dot = 0; text[dot] != 0; ++dot) {
        if (text[dot] == u'.') {
            // The walk goes one character at a time so that it stops at the terminator when a
            // small count has already cut the text short. 0.999 prints as "0.999000" and ends as
            // "0.99"; 12.5 becomes "12.50" here and "12.5" after the trim.
            for (i32 k = 1; k <= 3; ++k) {
                if (text[dot + k] == 0) {
                    break;
                }
                if (k == 3) {
                    text[dot + 3] = 0;
                }
            }
            break;
        }
    }
    TrimTrailingZeros(text);
}

void FormatUiInt(i32 value, char16_t* text, i32 count) {
    FormatW(text, count, u"%d", value);
}
