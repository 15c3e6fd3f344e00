// Drawing a layer through the recording renderer, block animation, and the
// drawer the game view draws the level with.

#include "levels/KvLevel.h"

#include "graphics/KvLevelView.h"
#include "graphics/KvTextureTable.h"
#include "levels/KvLevelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvlevel::BuilderBlock;
using kvlevel::LevelBuilder;

// The second member counts units of 2^-32: 0x04000000 is 2^26, and 2^26 / 2^32 = 1/64. Sums of it
// carry no rounding, so the update counts below come out exact.
constexpr KvFixed kDt64 = {0, 0x04000000};      // 1/64 s, exact

// The helpers call DrawLayer directly, without an update in between, so a test sees the calls of
// one layer alone. The level must have been started first.
class LevelDrawTest : public kvlevel::LevelFixture {
protected:
    std::vector<std::string> DrawOnce(i32 layer) {
        ClearDrawTrace();
        KvLevel::DrawLayer(level, layer);
        return DrawTrace();
    }
    // Leaves the trace of its draw in place, so a caller can still look at single sprites after
    // the count.
    i32 Sprites(i32 layer) {
        ClearDrawTrace();
        KvLevel::DrawLayer(level, layer);
        return static_cast<i32>(DrawTraceWithPrefix("DrawSprite").size());
    }
};

TEST_F(LevelDrawTest, TilesDrawAtTheirCellsWithTheirOwnBlendingAndFlip) {
    LevelBuilder b;
    // Marks tile (1, 0) as see-through; its sprites are the ones preceded by SetAlphaBlend 1,
    // those of tile (0, 0) by SetAlphaBlend 0.
    b.SetTransparent(1, 0);
    BuilderBlock pair;
    pair.width = 2;
    pair.height = 1;
    pair.frames = {{{0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}}};    // opaque; see-through mirrored in x
    b.blocks.push_back(pair);
    b.AddInst(0, 0, 0);
    // Mirroring also swaps the cells within the block: at column 3 with width 2, tile 1 lands in
    // column 3 (x 48) and tile 0 in column 4 (x 64). Tile 1's own flip and the instance's cancel
    // out, 1 xor 1 = 0.
    b.AddInst(0, 3, 0, 1);                                  // the instance mirrored in x
    b.AddInst(0, 0, 2, 2);                                  // mirrored in y
    Start(b);
    // The whole trace is compared, so the order counts too: tint first, cells row by row from the
    // left, blending set before each sprite even when unchanged, and at the end blending and the
    // full 256 x 240 clip window put back.
    const std::vector<std::string> expected = {
        "SetTint 0 00000000 00000000",
        "SetAlphaBlend 0",
        "DrawSprite 0 0 16 16 0 0 0 0 tex1 -1",
        "SetAlphaBlend 1",
        "DrawSprite 16 0 16 16 16 0 1 0 tex1 -1",
        "SetAlphaBlend 1",
        "DrawSprite 48 0 16 16 16 0 0 0 tex1 -1",     // mirrored twice
        "SetAlphaBlend 0",
        "DrawSprite 64 0 16 16 0 0 1 0 tex1 -1",
        "SetAlphaBlend 0",
        "DrawSprite 0 32 16 16 0 0 0 2 tex1 -1",
        "SetAlphaBlend 1",
        "DrawSprite 16 32 16 16 16 0 1 2 tex1 -1",
        "SetAlphaBlend 1",
        "SetClipWindow 0 0 256 240 0",
    };
    EXPECT_EQ(DrawOnce(0), expected);
}

TEST_F(LevelDrawTest, TheViewportOffsetsTilesWithinTheirCellAndTintAndClipFrameTheLayer) {
    LevelBuilder b;
    // Large enough to fill the view after the move: columns 1 to 17 of 40 and rows 2 to 17 of 20
    // are drawn, so the sprite count depends on the draw loop and not on the block's edges.
    b.AddFilledBlock(40, 20, 0, 0);
    b.AddInst(0, 0, 0);
    Start(b);
    KvLayer& layer = level->definition->layers[0];
    layer.tintAmount = 128;
    layer.tintColour = 0xFF00FF00;
    layer.channelMask = 0x00FF0000;
    layer.windowX = 10;
    layer.windowY = 20;
    layer.windowW = 100;
    layer.windowH = 50;
    layer.windowInverted = 1;
    layer.windowMasksBlocks = 1;
    // The update runs with a time step of zero, so the viewport moves without advancing any
    // block's clock.
    MoveTo(21, 35);
    const std::vector<std::string> trace = DrawOnce(0);
    // The indexed reads below reach trace[3], so a shorter trace has to end the test here.
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0], "SetTint 128 FF00FF00 00FF0000");
    EXPECT_EQ(trace[1], "SetClipWindow 10 20 100 50 1");
    // Tile (1, 2) at (-5, -3): x = c x 16 - (21 & 15), y = r x 16 - (35 & 15).
    EXPECT_EQ(trace[3], "DrawSprite -5 -3 16 16 16 32 0 0 tex1 -1");
    EXPECT_EQ(trace[trace.size() - 1], "SetClipWindow 0 0 256 240 0");
    EXPECT_EQ(trace[trace.size() - 2], "SetAlphaBlend 1");
    // (Wt + 1) x (Ht + 1) cells: 17 x 16.
    EXPECT_EQ(static_cast<i32>(DrawTraceWithPrefix("DrawSprite").size()), 17 * 16);
}

TEST_F(LevelDrawTest, StackedEntriesAndPlanesDrawBottomFirst) {
    LevelBuilder b;
    b.SetTransparent(1, 0);
    b.SetTransparent(2, 0);
    BuilderBlock layered;                           // opaque, then two see-through planes
    // One frame with three entries for the same cell: they become planes 0, 1 and 2 in list order.
    layered.frames = {{{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 0}}};
    b.blocks.push_back(layered);
    b.AddFilledBlock(1, 1, 1, 1);                  // opaque (1, 1)
    b.AddFilledBlock(1, 1, 2, 0);                  // see-through (2, 0)
    // Instances sharing a cell stack in the order they are added. The expected list finishes cell
    // 0 with both its instances before it goes on to the three planes of cell 1.
    b.AddInst(1, 0, 0);
    b.AddInst(2, 0, 0);                             // on top of (1, 1)
    b.AddInst(0, 1, 0);
    Start(b);
    DrawOnce(0);
    EXPECT_EQ(DrawTraceWithPrefix("DrawSprite"), (std::vector<std::string>{
                                                     "DrawSprite 0 0 16 16 16 16 0 0 tex1 -1",
                                                     "DrawSprite 0 0 16 16 32 0 0 0 tex1 -1",
                                                     "DrawSprite 16 0 16 16 0 0 0 0 tex1 -1",
                                                     "DrawSprite 16 0 16 16 16 0 0 0 tex1 -1",
                                                     "DrawSprite 16 0 16 16 32 0 0 0 tex1 -1",
                                                 }));
}

TEST_F(LevelDrawTest, ThePlaneLoopStopsAtTheBlocksPlaneCount) {
    // Every cell of a two-frame, one-plane block is present in both frames:
    // a loop running while tiles are present would draw frame 1 as plane 1.
    LevelBuilder b;
    BuilderBlock flip;
    flip.width = 2;
    flip.height = 1;
    flip.frameRate = 4;
    // The outer list holds frames, the inner ones tiles: frame 0 uses tile columns 0 and 1, frame
    // 1 columns 2 and 3.
    flip.frames = {{{0, 0, 0, 0}, {1, 0, 1, 0}}, {{0, 0, 2, 0}, {1, 0, 3, 0}}};
    b.blocks.push_back(flip);
    b.AddFilledBlock(1, 1, 5, 5);                   // a single-frame, single-plane block
    b.AddInst(0, 0, 0);
    b.AddInst(1, 5, 0);
    Start(b);
    // Two cells of the animated block plus one of the single block. Drawing frame 1 as a further
    // plane would give 5.
    EXPECT_EQ(Sprites(0), 3);
    // A step of 4/60 s is the full length of a frame with frameRate 4, so one update moves on to
    // frame 1, whose first tile has source x 2 x 16 = 32.
    KvLevel::Update(level, FixedDiv(FixedFromInt(4), FixedFromInt(60)));
    EXPECT_EQ(level->definition->blocks[0].currentFrame, 1);
    EXPECT_EQ(Sprites(0), 3);
    EXPECT_EQ(DrawTraceWithPrefix("DrawSprite")[0], "DrawSprite 0 0 16 16 32 0 0 0 tex1 -1");
}

TEST_F(LevelDrawTest, TilesWithoutATextureDrawNothing) {
    LevelBuilder b;
    b.textures = {1, 3};
    BuilderBlock mixed;
    mixed.width = 3;
    mixed.height = 1;
    // uid 2 is not among the level's textures; uid 3 is, but the game has none.
    mixed.frames = {{{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 3}}};
    b.blocks.push_back(mixed);
    b.AddInst(0, 0, 0);
    // The fixture's Start is split in two here, because the texture table has to change after it
    // is filled and before the level starts and looks its textures up.
    kvlevel::InstallFakeTextures(TheApp()->graphics, b);
    // Empty the row of uid 3: the game does not have that texture.
    KvGraphics* graphics = TheApp()->graphics;
    for (i32 i = 0; i < graphics->textureCount; ++i) {
        if (graphics->textureTable[i].uid == 3) {
            graphics->textureTable[i].uid = 99;
        }
    }
    b.Start(level);
    // Index 1 is the block's second tile, the one naming uid 2. It ends up with texture 0, while
    // the tile naming uid 3 refers to a level texture whose resource is null; the draw has to skip
    // both kinds.
    const KvTile first = level->definition->blocks[0].tiles[1];
    EXPECT_EQ(first.texture, 0u) << "a tile naming no level texture has none";
    EXPECT_EQ(level->definition->textures[1].resource, nullptr);
    DrawOnce(0);
    EXPECT_EQ(DrawTraceWithPrefix("DrawSprite"), (std::vector<std::string>{"DrawSprite 0 0 16 16 0 0 0 0 tex1 -1"}));
}

// ---- Block animation ----

LevelBuilder AnimatedLevel(i32 frameRate, i32 frames) {
    LevelBuilder b;
    BuilderBlock block;
    block.frameRate = frameRate;
    for (i32 f = 0; f < frames; ++f) {
        // Each frame is a single tile in cell (0, 0), taken from tile column f.
        block.frames.push_back({{0, 0, f, 0}});
    }
    b.blocks.push_back(block);
    b.AddInst(0, 0, 0);
    return b;
}

TEST_F(LevelDrawTest, BlocksAnimateByFrameRateAndSpeed) {
    // The clock gains dt x speed per update, and the frame changes once it reaches frameRate / 60
    // s. 15 ticks are 1/4 s: 16 updates of 1/64 s, 8 at speed 2, 32 at speed 0.5. 1/60 truncates
    // to 71582788 units, and 15 of those fall short of 2^30, hence a sixteenth update. One tick is
    // longer than 1/64 s, so it takes two.
    const struct {
        const char* what;
        i32 frameRate;
        i32 frames;
        KvFixed speed;
        KvFixed dt;
        i32 firstSwitch;        // the update after which frame 1 is current; 0: never within 100
    } cases[] = {
        {"15 ticks, dt 1/64", 15, 2, kFixedOne, kDt64, 16},
        {"15 ticks, dt 1/60: 15 x 1/60 is 4 units short of 1/4", 15, 2, kFixedOne, kFrameTime60, 16},
        {"speed 2.0", 15, 2, {2, 0}, kDt64, 8},
        {"speed 0.5", 15, 2, {0, 0x80000000}, kDt64, 32},
        {"speed 0 freezes", 15, 2, kFixedZero, kDt64, 0},
        {"a negative speed freezes", 15, 2, {-1, 0}, kDt64, 0},
        {"one frame never changes", 1, 1, kFixedOne, kDt64, 0},
        {"1 tick at dt 1/64", 1, 3, kFixedOne, kDt64, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(AnimatedLevel(c.frameRate, c.frames));
        level->blockAnimationSpeed = c.speed;
        i32 switched = 0;
        // Stops at the first change. No case advances by more than one frame per update, so a
        // change cannot wrap back to frame 0 unnoticed; the slowest moving case needs 32 updates.
        for (i32 update = 1; update <= 100 && switched == 0; ++update) {
            KvLevel::Update(level, c.dt);
            if (level->definition->blocks[0].currentFrame != 0) {
                switched = update;
            }
        }
        EXPECT_EQ(switched, c.firstSwitch);
        const KvBlock& block = level->definition->blocks[0];
        // currentFrameTiles is kept alongside currentFrame and must match it, in the frozen cases
        // as well.
        EXPECT_EQ(block.currentFrameTiles, KvLevelDef::FrameTiles(&block, block.currentFrame));
        // Each case starts a level and a texture table of its own, so both are released before the
        // next; TearDown would release only the last ones.
        KvLevel::Unload(level);
        kvlevel::FreeFakeTextureTable(TheApp()->graphics);
        KvLevel::Reset(level);
    }
}

TEST_F(LevelDrawTest, FramesPassedAtHugeSpeedsAreCountedAtOnce) {
    // 3 frames of 1/4 s. One update of 1/64 s at speed s passes s / 16
    // frames: at 2^30 that is 2^26 frames, and 2^26 = 4^13 leaves 1 modulo 3.
    const struct {
        KvFixed speed;
        // The number of whole frames passed, modulo 3: 62,500 = 3 x 20,833 + 1 gives frame 1.
        i32 frame;
        // The time left over within the current frame. In the last case 2^27 - 1 whole frames
        // leave 1 modulo 3, and the remaining 15/16 of 1/4 s is 15/64 s, or 0x3C000000.
        KvFixed clock;
    } cases[] = {
        {{0x40000000, 0}, 1, kFixedZero},
        {{1000000, 0}, 1, kFixedZero},                  // 62,500 frames
        {{40, 0}, 2, {0, 0x20000000}},                  // 2.5 frames: 1/8 s into frame 2
        {{0x7FFFFFFF, 0}, 1, {0, 0x3C000000}},          // 2^27 - 1/16 frames
    };
    for (const auto& c : cases) {
        Start(AnimatedLevel(15, 3));
        level->blockAnimationSpeed = c.speed;
        KvLevel::Update(level, kDt64);
        const KvBlock& block = level->definition->blocks[0];
        EXPECT_EQ(block.currentFrame, c.frame) << "speed " << c.speed.whole;
        const KvFixed clock = block.clock;
        EXPECT_EQ(clock, c.clock) << "speed " << c.speed.whole;
        KvLevel::Unload(level);
        kvlevel::FreeFakeTextureTable(TheApp()->graphics);
        KvLevel::Reset(level);
    }
}

// ---- The game view's drawer ----

TEST_F(LevelDrawTest, TheDrawerShowsVisibleLayersInOrderOnTheLevelsBackground) {
    LevelBuilder b;
    b.layers = {"back", "base", "front"};
    b.red = 0x60;
    b.green = 0xA0;
    b.blue = 0xFF;
    // Blocks 0, 1 and 2 use tile columns 0, 1 and 2 and go on layers 0, 1 and 2, so source x 0, 16
    // or 32 tells which layer a sprite came from.
    b.AddFilledBlock(1, 1, 0, 0);
    b.AddFilledBlock(1, 1, 1, 0);
    b.AddFilledBlock(1, 1, 2, 0);
    b.AddInst(0, 0, 0, 0, 0);
    b.AddInst(1, 0, 0, 0, 1);
    b.AddInst(2, 0, 0, 0, 2);
    // Clears the drawer so that the check below can only pass if the level start installed one.
    // The earlier drawer is put back at the end, as it is shared beyond this test.
    const KvLevelDrawer* previous = SetLevelDrawer(nullptr);
    Start(b);
    const KvLevelDrawer* drawer = LevelDrawer();
    ASSERT_EQ(drawer, LevelsDrawer()) << "level start installs the levels' drawer";
    // Opaque alpha on top, then red 0x60, green 0xA0 and blue 0xFF.
    EXPECT_EQ(LevelBackgroundColour(), 0xFF60A0FFu);
    // Hides the middle layer without an update in between: its sprite with source x 16 must be
    // missing from the next render.
    level->definition->layers[1].visible = 0;
    ClearDrawTrace();
    KvGraphics::RenderLevel(TheApp()->graphics);
    EXPECT_EQ(DrawTraceWithPrefix("DrawSprite"), (std::vector<std::string>{
                                                     "DrawSprite 0 0 16 16 0 0 0 0 tex1 -1",
                                                     "DrawSprite 0 0 16 16 32 0 0 0 tex1 -1",
                                                 }));
    // The drawer is still called after the unload: it must report no layers, and the background
    // must return to opaque black.
    KvLevel::Unload(level);
    EXPECT_EQ(drawer->layerCount(), 0);
    EXPECT_EQ(LevelBackgroundColour(), 0xFF000000u);
    SetLevelDrawer(previous);
}

}
