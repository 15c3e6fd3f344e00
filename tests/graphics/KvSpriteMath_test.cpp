// The drawing arithmetic: which texels a sprite reads, where its quad
// lands, the scale, the GUI quad's texture coordinates, the clip bands and
// the tint channels. Expected values are worked out by hand from the view
// size, the scale and the texture size.

#include "graphics/KvSpriteMath.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The texel range a texture transform reads along one axis for u (or v)
// running from 0 to 1: (start, end) in texels.
struct Span {
    // When the axis is mirrored, start is larger than end.
    float start;
    float end;
};

// Vectors are rows here: u is scaled by m[0][0] and shifted by m[2][0]. So u = 0 gives the shift
// and u = 1 gives shift plus scale, both turned into texels by the texture width.
Span USpan(const KvMatrix4& t, float textureWidth) {
    return {t.m[2][0] * textureWidth, (t.m[0][0] + t.m[2][0]) * textureWidth};
}

// The same for v, with its scale in m[1][1] and its shift in m[2][1].
Span VSpan(const KvMatrix4& t, float textureHeight) {
    return {t.m[2][1] * textureHeight, (t.m[1][1] + t.m[2][1]) * textureHeight};
}

TEST(SpriteMathTest, SourceRectangleReadsFourTexelsPerPixel) {
    struct Case {
        const char* what;
        i32 w, h, srcX, srcY, mirrorX, mirrorY, texW, texH;
        Span u, v;
    };
    // Source values count pixels and the spans count texels, four to one. Source x 32 starts at 32
    // * 4 = 128 and width 16 adds 64, giving 192. Mirroring swaps the ends and keeps the range. In
    // the flipped case y 4 and h 8 cover 16 to 48, read from 48 back to 16.
    const Case kCases[] = {
        {"source x 32, width 16 on 512 texels", 16, 16, 32, 0, 0, 0, 512, 256, {128, 192}, {0, 64}},
        {"the same mirrored", 16, 16, 32, 0, 1, 0, 512, 256, {192, 128}, {0, 64}},
        {"a mirror flag of 2 counts as set", 16, 16, 32, 0, 2, 0, 512, 256, {192, 128}, {0, 64}},
        {"flipped: h 8 at source y 4 on 256", 8, 8, 0, 4, 0, 1, 64, 256, {0, 32}, {48, 16}},
        {"odd sizes", 5, 3, 7, 9, 0, 0, 100, 80, {28, 48}, {36, 48}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const KvSpriteTransforms t =
            KvSpriteMath::SpriteTransforms(0, 0, c.w, c.h, c.srcX, c.srcY, c.mirrorX, c.mirrorY, 256, 240, 2, c.texW,
                                           c.texH);
        const Span u = USpan(t.texture, static_cast<float>(c.texW));
        const Span v = VSpan(t.texture, static_cast<float>(c.texH));
        EXPECT_FLOAT_EQ(u.start, c.u.start);
        EXPECT_FLOAT_EQ(u.end, c.u.end);
        EXPECT_FLOAT_EQ(v.start, c.v.start);
        EXPECT_FLOAT_EQ(v.end, c.v.end);
        // The remaining entries must stay as in the identity, or the coordinates would be skewed
        // or rescaled.
        EXPECT_FLOAT_EQ(t.texture.m[2][2], 1.0f);
        EXPECT_FLOAT_EQ(t.texture.m[3][3], 1.0f);
        EXPECT_FLOAT_EQ(t.texture.m[0][1], 0.0f);
        EXPECT_FLOAT_EQ(t.texture.m[3][0], 0.0f);
    }
    // The worked example in matrix terms: a = 0.125, e = 0.25; mirrored a = -0.125, e = 0.375.
    KvSpriteTransforms t = KvSpriteMath::SpriteTransforms(0, 0, 16, 16, 32, 0, 0, 0, 256, 240, 1, 512, 512);
    // 16 pixels are 64 texels and 64 / 512 = 0.125; the start is 128 / 512 = 0.25. The scale
    // passed is 1 where the table used 2, which makes no difference to the texture transform.
    EXPECT_FLOAT_EQ(t.texture.m[0][0], 0.125f);
    EXPECT_FLOAT_EQ(t.texture.m[2][0], 0.25f);
    t = KvSpriteMath::SpriteTransforms(0, 0, 16, 16, 32, 0, 1, 0, 256, 240, 1, 512, 512);
    EXPECT_FLOAT_EQ(t.texture.m[0][0], -0.125f);
    // A mirrored sprite starts from its far edge, 192 / 512 = 0.375, and the negative scale walks
    // back from there.
    EXPECT_FLOAT_EQ(t.texture.m[2][0], 0.375f);
    // mirrorY with h 8, source y 4 on 256: d = -0.125, f = (16 + 32) / 256.
    t = KvSpriteMath::SpriteTransforms(0, 0, 8, 8, 0, 4, 0, 1, 256, 240, 1, 64, 256);
    EXPECT_FLOAT_EQ(t.texture.m[1][1], -0.125f);
    EXPECT_FLOAT_EQ(t.texture.m[2][1], 48.0f / 256.0f);
}

TEST(SpriteMathTest, ModelTransformPlacesTheQuadHalfAWindowPixelUpAndLeft) {
    struct Case {
        i32 x, y, w, h, scale;
        float left, top, width, height;     // viewport fractions of a 256 x 240 view
    };
    // Half a window pixel is 0.5 / scale view pixels: 0.5 at scale 1, 0.25 at scale 2 and a sixth
    // at scale 3. So x 10 at scale 2 lands at 9.75 / 256. Negative positions are shifted the same
    // way and not clamped.
    const Case kCases[] = {
        {10, 0, 16, 16, 2, (10 - 0.25f) / 256, -0.25f / 240, 16.0f / 256, 16.0f / 240},
        {0, 20, 32, 8, 1, -0.5f / 256, 19.5f / 240, 32.0f / 256, 8.0f / 240},
        {-8, -8, 16, 16, 3, (-8 - 0.5f / 3) / 256, (-8 - 0.5f / 3) / 240, 16.0f / 256, 16.0f / 240},
    };
    for (const Case& c : kCases) {
        // The source, mirror and texture arguments are fillers, as just the model matrix is read.
        const KvMatrix4 m =
            KvSpriteMath::SpriteTransforms(c.x, c.y, c.w, c.h, 0, 0, 0, 0, 256, 240, c.scale, 64, 64).model;
        // Row 3 holds the position and the diagonal holds the size, so the matrix stretches a unit
        // quad and then moves it.
        EXPECT_FLOAT_EQ(m.m[3][0], c.left);
        EXPECT_FLOAT_EQ(m.m[3][1], c.top);
        EXPECT_FLOAT_EQ(m.m[0][0], c.width);
        EXPECT_FLOAT_EQ(m.m[1][1], c.height);
        EXPECT_FLOAT_EQ(m.m[2][2], 1.0f);
        EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
        EXPECT_FLOAT_EQ(m.m[3][2], 0.0f);
    }
}

TEST(SpriteMathTest, ScaleFromTheClientHeight) {
    struct Case {
        i32 clientHeight, viewHeight, scale;
    };
    // The scale is (client height - 80) / view height in whole numbers: 720 / 240 = 3 but 719 /
    // 240 = 2. Results below 1 are raised to 1, and a zero view height must give 1 without
    // dividing.
    const Case kCases[] = {
        {560, 240, 2}, {800, 240, 3}, {320, 240, 1}, {799, 240, 2},
        // A child window shorter than the margin and one view still draws at 1.
        {300, 240, 1}, {80, 240, 1}, {0, 240, 1}, {-50, 240, 1},
        // No view height at all.
        {560, 0, 1},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(KvSpriteMath::ScaleFromClient(c.clientHeight, c.viewHeight), c.scale)
            << c.clientHeight << " / " << c.viewHeight;
    }
}

TEST(SpriteMathTest, UiQuadRepeatsAndMirrors) {
    struct Case {
        const char* what;
        // Bit 1 mirrors left-right, 2 mirrors top-bottom, 4 repeats across and 8 repeats down.
        i32 flags;
        float u0, u1, v0, v1;
    };
    // A 100 x 20 rectangle on a 16 x 8 texture.
    const Case kCases[] = {
        {"plain", 0, 0, 1, 0, 1},
        {"repeat across: 100 / 16", 4, 0, 6.25f, 0, 1},
        {"repeat down: 20 / 8", 8, 0, 1, 0, 2.5f},
        {"flags 12 show the top-left texels one to one", 12, 0, 6.25f, 0, 2.5f},
        {"mirrored left-right", 1, 1, 0, 0, 1},
        {"a half turn", 3, 1, 0, 1, 0},
        {"repeat then mirror", 5, 6.25f, 0, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        KvUiVertex v[4];
        // The rectangle is 110 - 10 = 100 wide and 50 - 30 = 20 high, on a 200 x 100 viewport.
        // Repeating across therefore gives 100 / 16 = 6.25 copies. Mirroring comes after that and
        // swaps the ends, so flags 5 run from 6.25 down to 0.
        KvSpriteMath::UiQuadVertices(10, 30, 110, 50, c.flags, 16, 8, 200, 100, v);
        // Strip order: (x1, y1), (x1, y2), (x2, y1), (x2, y2).
        EXPECT_FLOAT_EQ(v[0].u, c.u0);
        EXPECT_FLOAT_EQ(v[1].u, c.u0);
        EXPECT_FLOAT_EQ(v[2].u, c.u1);
        EXPECT_FLOAT_EQ(v[3].u, c.u1);
        EXPECT_FLOAT_EQ(v[0].v, c.v0);
        EXPECT_FLOAT_EQ(v[2].v, c.v0);
        EXPECT_FLOAT_EQ(v[1].v, c.v1);
        EXPECT_FLOAT_EQ(v[3].v, c.v1);
        // Corners are shifted by half a pixel before the division by the viewport size: (10 - 0.5)
        // / 200 and (30 - 0.5) / 100. Texture coordinates are not shifted.
        EXPECT_FLOAT_EQ(v[0].x, 9.5f / 200);
        EXPECT_FLOAT_EQ(v[0].y, 29.5f / 100);
        EXPECT_FLOAT_EQ(v[1].y, 49.5f / 100);
        EXPECT_FLOAT_EQ(v[3].x, 109.5f / 200);
    }
}

// Two rectangles are equal when all four edges match; no tolerance is needed because the edges are
// compared as exact pixel values.
bool operator==(const KvPixelRect& a, const KvPixelRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(SpriteMathTest, ClipBands) {
    // The game view of a 256 x 240 view at scale 2, at (40, 40).
    const KvPixelRect view = {40, 40, 552, 520};
    struct Case {
        const char* what;
        i32 x, y, w, h, inverted;
        // The order matters, since the results are compared index by index: above, below, left,
        // then right, with empty bands left out.
        std::vector<KvPixelRect> bands;
    };
    // The first case works out as left 40 + 10 * 2 = 60, top 40 + 5 * 2 = 50, right 60 + 20 * 2 =
    // 100 and bottom 50 + 30 * 2 = 110. Inverted, the top and bottom bands take the full width and
    // the side bands span 50 to 110, so none overlap.
    const Case kCases[] = {
        {"inside", 10, 5, 20, 30, 0, {{60, 50, 100, 110}}},
        {"the whole view", 0, 0, 256, 240, 0, {view}},
        {"partly left of the view", -10, 0, 20, 10, 0, {{40, 40, 60, 60}}},
        {"outside", 300, 0, 10, 10, 0, {}},
        {"empty", 10, 10, 0, 5, 0, {}},
        {"inverted: four bands around it", 10, 5, 20, 30, 1,
         {{40, 40, 552, 50}, {40, 110, 552, 520}, {40, 50, 60, 110}, {100, 50, 552, 110}}},
        {"inverted at the top-left corner", 0, 0, 20, 30, 1, {{40, 100, 552, 520}, {80, 40, 552, 100}}},
        {"inverted over the whole view", -5, -5, 300, 300, 1, {}},
        {"inverted empty window: everything", 10, 10, 0, 0, 1, {view}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Four is the largest number of bands, reached when an inverted window lies wholly inside
        // the view.
        KvPixelRect out[4];
        const i32 count = KvSpriteMath::ClipBands(c.x, c.y, c.w, c.h, c.inverted, view, 2, out);
        // A wrong count must end the case here, because the loop indexes both lists by it.
        ASSERT_EQ(count, static_cast<i32>(c.bands.size()));
        for (i32 i = 0; i < count; ++i) {
            EXPECT_TRUE(out[i] == c.bands[i]) << i << ": " << out[i].left << "," << out[i].top << ","
                                              << out[i].right << "," << out[i].bottom;
        }
    }
}

TEST(SpriteMathTest, TintChannelsFromTheMaskBytes) {
    struct Case {
        u32 mask;
        u32 channels;
    };
    // A channel is on when its byte is nonzero, however small: 0x00010001 has 1 in the red and
    // blue bytes and gives both. The top byte has no effect.
    const Case kCases[] = {
        {0x00FF0000, KvSpriteMath::kRed},
        {0x0000FF00, KvSpriteMath::kGreen},
        {0x000000FF, KvSpriteMath::kBlue},
        {0x00FFFFFF, KvSpriteMath::kAllColours},
        {0xFFFFFFFF, KvSpriteMath::kAllColours},
        {0xFF000000, 0},
        {0x00000000, 0},
        {0x00010001, KvSpriteMath::kRed | KvSpriteMath::kBlue},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(KvSpriteMath::TintChannels(c.mask), c.channels) << std::hex << c.mask;
    }
}

}
