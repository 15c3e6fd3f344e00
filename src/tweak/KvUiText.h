#pragma once
// The widgets' images and text: the fixed table of UI textures, the text
// path that renders a string with the platform's fonts into a bitmap, turns
// it into an alpha mask in the requested colour, copies it into the scratch
// texture and draws that as a quad, text measuring for centring and caret
// placement, and the number formats of the editor's boxes.

#include "core/KvTypes.h"

struct KvDeviceTexture;

struct KvUiTexture {
    i32 id;                     // equal to the entry's index
    const char16_t* path;       // relative to the current directory; null for the scratch texture
    KvDeviceTexture* texture;   // filled at start-up
};

namespace KvUiTextures {
constexpr i32 kCount = 28;
// Entry 0 is the blank scratch texture every text is drawn through; one
// piece of text is at most kScratchSize x kScratchSize pixels.
constexpr i32 kScratch = 0;
constexpr i32 kScratchSize = 256;
constexpr i32 kBorderCorner = 1;
constexpr i32 kBorderVertical = 2;
constexpr i32 kBorderHorizontal = 3;
constexpr i32 kShadowCorner = 4;
constexpr i32 kShadowVertical = 5;
constexpr i32 kShadowHorizontal = 6;
constexpr i32 kButtonUpperLeft = 7;     // then upper-centre, upper-right, centre-left,
constexpr i32 kButtonFill = 15;         // centre-right, lower-left, lower-centre, lower-right
constexpr i32 kArrowUp = 16;
constexpr i32 kArrowDown = 17;
constexpr i32 kCheck = 18;
constexpr i32 kRun = 19;
constexpr i32 kStop = 20;
constexpr i32 kBlockSelect = 21;
constexpr i32 kFirstPaletteItem = 22;

extern KvUiTexture table[kCount];

// Every entry in index order with LoadUiTexture: the scratch texture, then
// the files (in a packed game the image resources).
void LoadAll();
// Releases every entry and empties its texture.
void ReleaseAll();
// The entry's texture; null for an index outside the table or one not loaded.
KvDeviceTexture* Texture(i32 index);
// Width and height of the texture's first level; 0 x 0 when there is none.
void Size(i32 index, i32* width, i32* height);
}

// Draws text from (left, top) in a box of width x boxHeight pixels: left
// aligned from the top, line breaks start new lines, no wrapping, clipped to
// the box. The colour's alpha is ignored. The box is cut to the scratch
// texture's 256 x 256; an empty box draws nothing.
void DrawUiText(const char16_t* text, i32 left, i32 top, i32 width, const char16_t* face, i32 pixelHeight,
                u32 colour, i32 bold, i32 italic, i32 boxHeight);
// Width and height in pixels of the whole text.
void MeasureUiText(const char16_t* text, const char16_t* face, i32 pixelHeight, i32 bold, i32 italic, i32* width,
                   i32* height);
// extents[i] = width of the first i + 1 characters, for i < count.
void MeasureUiTextExtents(const char16_t* text, i32* extents, i32 count, const char16_t* face, i32 pixelHeight,
                          i32 bold, i32 italic);
// Black text on white, read back top row first, becomes the text's mask:
// each pixel's darkness (255 - blue) its alpha and the colour's red, green
// and blue its colour.
void TextBitmapToMask(u32* pixels, i32 count, u32 colour);

// The longest text the formats give, terminator included.
constexpr i32 kUiNumberLength = 257;
// What "%f" gives, cut two decimals after the '.' (no further rounding),
// then trailing '0's removed but never the first decimal: 12.5, 5000.0, 0.99.
void FormatUiFloat(float value, char16_t* text, i32 count);
void FormatUiInt(i32 value, char16_t* text, i32 count);
