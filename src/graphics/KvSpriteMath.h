#pragma once
// The arithmetic of drawing, apart from the device: the sprite's model and
// texture transforms, the scale from the client height, the GUI quad's
// corners and texture coordinates, the scissor bands of a clip window and
// the channels of a tint.

#include "core/KvTypes.h"

struct KvMatrix4 {
    float m[4][4];      // row-major, row vectors (Direct3D's convention): the translation is row 3
};
static_assert(sizeof(KvMatrix4) == 64, "matrix");

struct KvSpriteTransforms {
    KvMatrix4 model;        // places the unit quad on the sprite, in viewport fractions
    KvMatrix4 texture;      // maps the quad's (u, v) onto the source rectangle (2 coordinates)
};

struct KvPixelRect {
    i32 left;
    i32 top;
    i32 right;              // exclusive
    i32 bottom;             // exclusive
};

// One corner of a GUI quad, in triangle-strip order.
struct KvUiVertex {
    float x;                // viewport fractions
    float y;
    float u;
    float v;
};

struct KvSpriteMath {
    static constexpr i32 kTexelsPerPixel = 4;
    static constexpr i32 kClientMargin = 80;        // window pixels the GUI takes around the view, both sides

    // DrawUiQuad flags.
    static constexpr i32 kMirrorU = 1;
    static constexpr i32 kMirrorV = 2;
    static constexpr i32 kRepeatU = 4;              // u runs to width / texture width: one texel per window pixel
    static constexpr i32 kRepeatV = 8;

    // Colour-write bits of the channels a tint touches (Direct3D's order).
    static constexpr u32 kRed = 1;
    static constexpr u32 kGreen = 2;
    static constexpr u32 kBlue = 4;
    static constexpr u32 kAllColours = kRed | kGreen | kBlue;

    // The sprite (x, y, w, h) with source (srcX, srcY) in game pixels, a
    // view of viewWidth x viewHeight, scale window pixels per game pixel and
    // a texture of textureWidth x textureHeight texels. The quad is shifted
    // up and left by half a window pixel so texel centres meet pixel centres.
    static KvSpriteTransforms SpriteTransforms(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX,
                                               i32 mirrorY, i32 viewWidth, i32 viewHeight, i32 scale,
                                               i32 textureWidth, i32 textureHeight);
    static KvMatrix4 Identity();
    // (clientHeight - 80) / viewHeight, at least 1: a window shorter than the
    // margin and one view height still draws at scale 1.
    static i32 ScaleFromClient(i32 clientHeight, i32 viewHeight);
    // The four corners of a window-pixel rectangle of the viewport, shifted
    // by -0.5 window pixels and divided by the viewport's size, in strip
    // order (x1, y1), (x1, y2), (x2, y1), (x2, y2); with flags the texture
    // coordinates repeat and mirror (textureWidth and textureHeight only
    // matter for the repeat flags).
    static void UiQuadVertices(i32 x1, i32 y1, i32 x2, i32 y2, i32 flags, i32 textureWidth, i32 textureHeight,
                               i32 viewportWidth, i32 viewportHeight, KvUiVertex out[4]);
    // The scissor rectangles (render-target pixels) of a clip window of
    // (x, y, w, h) game pixels at scale in the viewport: its part inside the
    // viewport, or with inverted the up to four bands of the viewport around
    // it. Returns how many; 0 means nothing is drawn.
    static i32 ClipBands(i32 x, i32 y, i32 w, i32 h, i32 inverted, const KvPixelRect& viewport, i32 scale,
                         KvPixelRect out[4]);
    // Whether two rectangles share a pixel.
    static bool Overlap(const KvPixelRect& a, const KvPixelRect& b);
    // The channels (kRed, kGreen, kBlue) whose byte of a 0x00RRGGBB mask is non-zero.
    static u32 TintChannels(u32 channelMask);
};
