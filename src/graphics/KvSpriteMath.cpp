// Sprite transforms, GUI quads, clip bands and tint channels.

#include "graphics/KvSpriteMath.h"

#include <cstdint>

namespace {

// Turns integer sprite, GUI and window coordinates into the values a renderer draws with:
// matrices, vertices, scissor rectangles, a scale and colour-write bits. Results depend on the
// arguments alone, so no state is shared and calls may come in any order. Rectangles have
// exclusive right and bottom edges; intersecting two that do not meet gives crossed edges, which
// the emptiness test recognises, and both the clip bands and the overlap test rest on that pair of
// helpers.
KvPixelRect Intersect(const KvPixelRect& a, const KvPixelRect& b) {
    return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
            a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
}

bool IsEmpty(const KvPixelRect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Saturates instead of wrapping, so a far-off clip window keeps its edges on the correct side of
// the viewport after scaling.
i32 Clamp32(i64 value) {
    return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<i32>(value);
}

// A GUI quad's texture coordinates along one axis: 0 to 1, or the texture
// repeated every textureSize pixels over the quad's `pixels`; swapped when mirrored.
void UiTexRange(bool repeat, bool mirror, i32 pixels, i32 textureSize, float* first, float* last) {
    *first = 0.0f;
    *last = 1.0f;
    if (repeat && textureSize > 0) {
        *last = static_cast<float>(pixels) / static_cast<float>(textureSize);
    }
    // The swap comes after the repeat range is set, so both can combine: 96 pixels of a 32-texel
    // texture run from 3 to 0 when mirrored.
    if (mirror) {
        const float swap = *first;
        *first = *last;
        *last = swap;
    }
}

}

KvMatrix4 KvSpriteMath::Identity() {
    KvMatrix4 matrix = {};
    for (i32 i = 0; i < 4; ++i) {
        matrix.m[i][i] = 1.0f;
    }
    return matrix;
}

KvSpriteTransforms KvSpriteMath::SpriteTransforms(i32 x, i32 y, i32 w, i32 h, i32 srcX, i32 srcY, i32 mirrorX,
                                                  i32 mirrorY, i32 viewWidth, i32 viewHeight, i32 scale,
                                                  i32 textureWidth, i32 textureHeight) {
    const float viewW = static_cast<float>(viewWidth);
    const float viewH = static_cast<float>(viewHeight);
    // Positions here are in game pixels, so half a window pixel is 0.5 / scale of them: 0.25 at
    // scale 2. The scale, view size and texture size are all divisors and must not be zero.
    const float halfPixel = 0.5f / static_cast<float>(scale);
    KvSpriteTransforms t;
    t.model = Identity();
    t.model.m[0][0] = static_cast<float>(w) / viewW;
    t.model.m[1][1] = static_cast<float>(h) / viewH;
    t.model.m[3][0] = (static_cast<float>(x) - halfPixel) / viewW;
    t.model.m[3][1] = (static_cast<float>(y) - halfPixel) / viewH;

    const float texW = static_cast<float>(textureWidth);
    const float texH = static_cast<float>(textureHeight);
    const float sourceW = static_cast<float>(kTexelsPerPixel * w);
    const float sourceH = static_cast<float>(kTexelsPerPixel * h);
    const float sourceX = static_cast<float>(kTexelsPerPixel * srcX);
    const float sourceY = static_cast<float>(kTexelsPerPixel * srcY);
    t.texture = Identity();
    t.texture.m[0][0] = (mirrorX != 0 ? -sourceW : sourceW) / texW;
    t.texture.m[1][1] = (mirrorY != 0 ? -sourceH : sourceH) / texH;
    // The offset sits in row 2, not row 3, because a two-coordinate texture transform takes (u, v,
    // 1). Mirroring starts at the far edge and runs back: srcX 10 and w 16 give texel 104 at u = 0
    // and texel 40 at u = 1, before dividing by the texture width.
    t.texture.m[2][0] = (mirrorX != 0 ? sourceX + sourceW : sourceX) / texW;
    t.texture.m[2][1] = (mirrorY != 0 ? sourceY + sourceH : sourceY) / texH;
    return t;
}

i32 KvSpriteMath::ScaleFromClient(i32 clientHeight, i32 viewHeight) {
    if (viewHeight <= 0) {
        return 1;
    }
    // The division rounds down to whole scales: with a view height of 240, a client height of 800
    // gives 720 / 240 = 3, while 799 gives 2.
    const i32 scale = (clientHeight - kClientMargin) / viewHeight;
    return scale < 1 ? 1 : scale;
}

void KvSpriteMath::UiQuadVertices(i32 x1, i32 y1, i32 x2, i32 y2, i32 flags, i32 textureWidth, i32 textureHeight,
                                  i32 viewportWidth, i32 viewportHeight, KvUiVertex out[4]) {
    float u0;
    float u1;
    float v0;
    float v1;
    UiTexRange((flags & kRepeatU) != 0, (flags & kMirrorU) != 0, x2 - x1, textureWidth, &u0, &u1);
    UiTexRange((flags & kRepeatV) != 0, (flags & kMirrorV) != 0, y2 - y1, textureHeight, &v0, &v1);
    // A viewport side of zero or less counts as 1, which keeps the divisions below finite.
    const float w = static_cast<float>(viewportWidth > 0 ? viewportWidth : 1);
    const float h = static_cast<float>(viewportHeight > 0 ? viewportHeight : 1);
    const float left = (static_cast<float>(x1) - 0.5f) / w;
    const float right = (static_cast<float>(x2) - 0.5f) / w;
    const float top = (static_cast<float>(y1) - 0.5f) / h;
    const float bottom = (static_cast<float>(y2) - 0.5f) / h;
    out[0] = {left, top, u0, v0};
    out[1] = {left, bottom, u0, v1};
    out[2] = {right, top, u1, v0};
    out[3] = {right, bottom, u1, v1};
}

i32 KvSpriteMath::ClipBands(i32 x, i32 y, i32 w, i32 h, i32 inverted, const KvPixelRect& viewport, i32 scale,
                            KvPixelRect out[4]) {
    // Widening the scale makes the products and sums below 64-bit; they are narrowed only by
    // Clamp32.
    const i64 s = scale;
    const KvPixelRect window = {Clamp32(viewport.left + s * x), Clamp32(viewport.top + s * y),
                                Clamp32(viewport.left + s * (static_cast<i64>(x) + w)),
                                Clamp32(viewport.top + s * (static_cast<i64>(y) + h))};
    const KvPixelRect inside = Intersect(window, viewport);
    if (inverted == 0) {
        if (IsEmpty(inside)) {
            return 0;
        }
        out[0] = inside;
        return 1;
    }
    // With the window wholly outside, the whole viewport is one band. This case must leave before
    // the bands are built, since they assume that the edges of inside are not crossed.
    if (IsEmpty(inside)) {
        out[0] = viewport;
        return IsEmpty(viewport) ? 0 : 1;
    }
    // The top and bottom bands take the full width and the side bands only the rows between, so no
    // pixel is covered twice. Viewport (0, 0, 100, 80) around (20, 10, 60, 50) gives (0, 0, 100,
    // 10), (0, 50, 100, 80), (0, 10, 20, 50) and (60, 10, 100, 50).
    const KvPixelRect bands[4] = {
        {viewport.left, viewport.top, viewport.right, inside.top},
        {viewport.left, inside.bottom, viewport.right, viewport.bottom},
        {viewport.left, inside.top, inside.left, inside.bottom},
        {inside.right, inside.top, viewport.right, inside.bottom},
    };
    i32 count = 0;
    for (const KvPixelRect& band : bands) {
        // A window touching a viewport edge leaves an empty band there, which is dropped; one
        // covering the whole viewport leaves none, and the count is 0.
        if (!IsEmpty(band)) {
            out[count++] = band;
        }
    }
    return count;
}

bool KvSpriteMath::Overlap(const KvPixelRect& a, const KvPixelRect& b) {
    return !IsEmpty(Intersect(a, b));
}

u32 KvSpriteMath::TintChannels(u32 channelMask) {
    // Only zero or non-zero matters, not the strength of a channel: 0x00800001 gives kRed | kBlue,
    // which is 5.
    return ((channelMask >> 16 & 0xFF) != 0 ? kRed : 0) | ((channelMask >> 8 & 0xFF) != 0 ? kGreen : 0) |
           ((channelMask & 0xFF) != 0 ? kBlue : 0);
}
