// The tile windows: after every viewport move each window cell equals a
// fresh stamp of all instances, the drawn cells lie inside the window, and
// the edge cases of the 4-tile hold, the strips, stacking, mirroring, the
// level shift, the grid, the viewport setter and the player-window test.

#include "levels/KvLevel.h"

#include "levels/KvLevelFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using kvlevel::BuilderBlock;
using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;

// Holds a second, deliberately simple way to work out the tile windows and compares the real ones
// with it. The tests start a level, move the viewport through a chosen or random path and call
// ExpectWindowsFresh after the moves, which asks FreshStamp for the content of each cell. That
// answer depends only on the instances and never on earlier moves, so a cell that a shift or a
// strip left stale shows up at once. Other tests check worked values for the grid, the level shift
// and the viewport directly.
class LevelWindowTest : public kvlevel::LevelFixture {
protected:
    struct Stamp {
        const KvBlock* block;
        i32 tileIndex;
        i32 flip;
    };

    // The instances over each tile of the level's extent, per layer, in instance order.
    std::vector<std::vector<i32>> covering;

    // Orders by layer, then row, then column: with an extent of 6 x 7, layer 1, x 2, y 3 gives (1
    // * 7 + 3) * 6 + 2 = 62. The cast comes first so that the product is not computed in 32 bits.
    // The tile must lie inside the extent.
    size_t CoverIndex(i32 layer, i32 x, i32 y) const {
        return (static_cast<size_t>(layer) * level->extentHeight + y) * level->extentWidth + x;
    }

    void IndexInstances() {
        const KvLevelDef* def = level->definition;
        // The extra element keeps the vector from being empty when the extent is 0, since
        // ExpectWindowsFresh takes an empty vector to mean that the index is not built yet.
        covering.assign(static_cast<size_t>(def->layerCount) * level->extentWidth * level->extentHeight + 1, {});
        for (i32 i = 0; i < def->blockInstCount; ++i) {
            const KvBlockInst inst = def->blockInsts[i];
            for (i32 y = inst.y; y < inst.y + inst.height; ++y) {
                for (i32 x = inst.x; x < inst.x + inst.width; ++x) {
                    // Pushing in ascending order of i keeps the stamping order, on which the
                    // result of a stack depends.
                    covering[CoverIndex(inst.layer, x, y)].push_back(i);
                }
            }
        }
    }

    // What a window cell holds when every instance of the layer is stamped
    // onto it afresh, in instance order: an opaque cell of a block starts
    // the stack again; a fifth see-through one is dropped.
    std::vector<Stamp> FreshStamp(i32 layer, i32 x, i32 y) const {
        std::vector<Stamp> stack;
        // Windows reach past the level on every side, and such cells must be empty; the index has
        // no place for them either.
        if (x < 0 || y < 0 || x >= level->extentWidth || y >= level->extentHeight) {
            return stack;
        }
        for (i32 i : covering[CoverIndex(layer, x, y)]) {
            const KvBlockInst inst = level->definition->blockInsts[i];
            const KvBlock* block = reinterpret_cast<const KvBlock*>(static_cast<uintptr_t>(inst.block));
            // A mirrored instance reads its block from the far end. For a block 3 wide at x 10
            // with flag 1, cell 10 shows column 3 - 1 - 0 = 2 and cell 12 column 0. Flag 2 does
            // the same with rows.
            const i32 column = (inst.flags & 1) != 0 ? inst.width - 1 - (x - inst.x) : x - inst.x;
            const i32 row = (inst.flags & 2) != 0 ? inst.height - 1 - (y - inst.y) : y - inst.y;
            const i32 t = row * block->width + column;
            // One bit for each block cell, lowest bit first, set when the cell is see-through:
            // cell 10 is bit 2 of byte 1.
            const bool seeThrough = ((block->bitmap[t / 8] >> (t % 8)) & 1) != 0;
            if (!seeThrough) {
                stack.clear();
            } else if (stack.size() == 4) {
                // Skips this entry only. The loop has to go on, because a later opaque cell still
                // clears the full stack.
                continue;
            }
            stack.push_back({block, t, static_cast<i32>(inst.flags & 3)});
        }
        return stack;
    }

    // Every cell of every layer's window against its fresh stamp, and the
    // drawn cells inside the window.
    void ExpectWindowsFresh(const std::string& where) {
        // Built on the first check and then kept, so one test can use this helper for a single
        // started level only.
        if (covering.empty()) {
            IndexInstances();
        }
        const KvLevelDef* def = level->definition;
        for (i32 layer = 0; layer < def->layerCount; ++layer) {
            const i32 ox = level->originX[layer];
            const i32 oy = level->originY[layer];
            i32 wrong = 0;
            for (i32 y = oy; y < oy + level->windowRows; ++y) {
                for (i32 x = ox; x < ox + level->windowColumns; ++x) {
                    const KvTileCell* cell = KvLevel::CellAt(level, layer, x, y);
                    const std::vector<Stamp> expected = FreshStamp(layer, x, y);
                    bool same = cell->count == expected.size();
                    // Running only while the counts agree keeps the loop from reading entries that
                    // the cell does not hold.
                    for (size_t e = 0; same && e < expected.size(); ++e) {
                        const KvTileEntry& entry = cell->entries[e];
                        same = entry.block == expected[e].block && entry.tileIndex == expected[e].tileIndex &&
                               entry.flip == expected[e].flip && entry.tagCount == expected[e].block->tagCount &&
                               entry.tags == expected[e].block->tags;
                    }
                    // Counts each wrong cell but reports just the first of a layer, as one bad
                    // strip would otherwise print hundreds of lines.
                    if (!same && wrong++ == 0) {
                        ADD_FAILURE() << where << ": layer " << layer << " cell (" << x << ", " << y << ") holds "
                                      << cell->count << " entries, a fresh stamp " << expected.size();
                    }
                }
            }
            const KvViewportPos view = level->appliedViewports[0][layer];
            // The number of trailing zero bits is the shift only if the tile size is a power of
            // two: 16 gives 4.
            const i32 shift = __builtin_ctz(static_cast<u32>(def->tileSize));
            const i32 first = view.x >> shift;
            const i32 top = view.y >> shift;
            // A view that is not on a tile edge shows one more column and row than screenColumns
            // and screenRows, hence the - 1. With first 0 and ox -16, 0 + 16 = 16 must not pass
            // -16 + 47 = 31.
            EXPECT_TRUE(first >= ox && first + level->screenColumns <= ox + level->windowColumns - 1 && top >= oy &&
                        top + level->screenRows <= oy + level->windowRows - 1)
                << where << ": drawn cells outside the window of layer " << layer;
        }
    }
};

// Opaque and see-through blocks, mirrored and stacked, on two layers, over a
// level wide enough for two grid buckets.
LevelBuilder MixedLevel(u32 seed) {
    LevelBuilder b;
    b.layers = {"back", "base"};
    b.SetTransparent(1, 0);
    b.SetTransparent(2, 0);
    b.SetTransparent(3, 1);
    b.AddFilledBlock(3, 2, 0, 1, {"solid"});        // opaque but for one cell (3, 1)
    b.AddFilledBlock(1, 1, 1, 0, {"deco"});         // see-through
    b.AddFilledBlock(4, 3, 4, 0, {"ground"});       // opaque
    BuilderBlock partial;                           // some cells empty
    partial.width = 3;
    partial.height = 3;
    partial.frames = {{{0, 0, 2, 0}, {2, 2, 0, 0}, {1, 1, 1, 0}}};
    b.blocks.push_back(partial);
    std::mt19937 random(seed);
    // With a block tile at (0, 0) the start shifts nothing, so the coordinates below stay as
    // written.
    b.AddInst(2, 0, 0, 0, 0);                       // the level starts at tile (0, 0)
    for (i32 i = 0; i < 900; ++i) {
        const i32 block = static_cast<i32>(random() % 4);
        const i32 x = static_cast<i32>(random() % 240);
        const i32 y = static_cast<i32>(random() % 70);
        b.AddInst(block, x, y, random() % 4, static_cast<i32>(random() % 2));
    }
    // A stack of see-through blocks deeper than a cell holds.
    for (i32 i = 0; i < 6; ++i) {
        // Six entries on one cell of layer 1: a cell keeps four, so at least two must be dropped
        // without harming the rest.
        b.AddInst(1, 30, 20, 0, 1);
    }
    return b;
}

TEST_F(LevelWindowTest, StreamedWindowsEqualAFreshStampAfterEveryMove) {
    Start(MixedLevel(7));
    // Guards the premise that the moves below run over both grid buckets; a narrower level would
    // test one only.
    ASSERT_EQ(level->bucketColumns, 2);
    ExpectWindowsFresh("the first fill");
    struct Move {
        i32 x;
        i32 y;
    };
    std::vector<Move> moves;
    // A slow scroll right, then diagonally down and back.
    for (i32 x = 0; x <= 400; x += 3) {
        // Steps of 3 pixels stay within a 16-pixel tile most of the time, so many of these moves
        // must leave the window alone.
        moves.push_back({x, 0});
    }
    for (i32 i = 0; i < 200; ++i) {
        moves.push_back({400 + 5 * i, 7 * i});
    }
    // Back and forth across a 4-tile group boundary (origin -16 | -17 at 16-pixel tiles).
    for (i32 i = 0; i < 20; ++i) {
        // At 16 screen columns, x 64 and 65 ask for origin 4 - 16 = -12, while 48 and 63 ask for
        // -13. Divided by 4 and rounded down these are groups -3 and -4, so the two moves of each
        // round lie on different sides.
        moves.push_back({i % 2 == 0 ? 64 : 48, 240});
        moves.push_back({i % 2 == 0 ? 63 : 65, 255});
    }
    // Teleports, positions left of and above the level, beyond its end.
    std::mt19937 random(11);
    for (i32 i = 0; i < 60; ++i) {
        // The cast to a signed type comes before the subtraction, since unsigned arithmetic would
        // wrap instead of going below zero. x runs from -300 to 4099.
        moves.push_back({static_cast<i32>(random() % 4400) - 300, static_cast<i32>(random() % 1400) - 300});
    }
    moves.push_back({-5, 10});
    moves.push_back({50000, 50000});
    moves.push_back({0, 0});
    for (size_t i = 0; i < moves.size(); ++i) {
        MoveTo(moves[i].x, moves[i].y);
        ExpectWindowsFresh("move " + std::to_string(i) + " to (" + std::to_string(moves[i].x) + ", " +
                           std::to_string(moves[i].y) + ")");
        // Each move builds on the window the last one left, so after a failure the later ones
        // would only repeat it.
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(LevelWindowTest, LayersMoveApartAndAnEdgeLayerStaysFresh) {
    Start(MixedLevel(3));
    std::mt19937 random(5);
    for (i32 i = 0; i < 150; ++i) {
        const i32 x = static_cast<i32>(random() % 3000);
        const i32 y = static_cast<i32>(random() % 900);
        // One layer gets a new position in each step. The check still covers both, so it also
        // shows that the layer left alone was not disturbed.
        SetViewportPosition(level, KvVector{FixedFromInt(x), FixedFromInt(y)}, i % 3 == 0 ? u"back" : u"base", 0);
        KvLevel::Update(level, kFixedZero);
        ExpectWindowsFresh("step " + std::to_string(i));
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(LevelWindowTest, TheWindowMovesOnlyWhenTheOriginLeavesItsGroup) {
    // Set before Start, which works out the screen and window sizes from the view: 320 / 16 = 20
    // columns.
    KvView::width = 320;
    LevelBuilder b;
    b.AddFilledBlock(100, 2, 0, 0, {"solid"});
    b.AddInst(0, 0, 0);
    Start(b);
    EXPECT_EQ(level->screenColumns, 20);
    EXPECT_EQ(level->originX[0], -20);
    const struct {
        i32 x;
        i32 origin;
    } steps[] = {{0, -20}, {48, -20}, {64, -16}, {63, -17}, {16, -17}, {0, -17}, {-5, -17}, {128, -12}, {1600, 80}};
    for (const auto& step : steps) {
        MoveTo(step.x, 0);
        EXPECT_EQ(level->originX[0], step.origin) << "viewport x " << step.x;
        ExpectWindowsFresh("x " + std::to_string(step.x));
    }
    // At 64 the strip of columns 40..43 was stamped from the block.
    MoveTo(0, 0);
    // The window of 60 columns goes from -20..39 to -16..43, which leaves 40 to 43 as the newly
    // exposed strip.
    MoveTo(64, 0);
    for (i32 x = 40; x <= 43; ++x) {
        EXPECT_EQ(KvLevel::CellAt(level, 0, x, 0)->count, 1u) << "column " << x;
    }
}

TEST_F(LevelWindowTest, ATinyViewNeverShowsCellsOutsideItsWindow) {
    // 32 x 16 pixels: 2 x 1 tiles, a window of 6 x 3; the 4-tile hold alone
    // would leave the drawn cells outside it.
    KvView::width = 32;
    // Say the window starts at column 0 and so ends at 5. A view at column 4 wants origin 4 - 2 =
    // 2, in the same group of 4, yet its drawn cells reach column 4 + 2 = 6. The window has to
    // move although the group did not change.
    KvView::height = 16;
    Start(MixedLevel(9));
    for (i32 x = 0; x < 400; x += 5) {
        MoveTo(x, x / 3);
        ExpectWindowsFresh("x " + std::to_string(x));
        if (HasFailure()) {
            break;
        }
    }
    // The way back uses other step sizes, so the window is left on its other side and at different
    // offsets.
    for (i32 x = 400; x >= 0; x -= 7) {
        MoveTo(x, 2 * x);
        ExpectWindowsFresh("back at x " + std::to_string(x));
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(LevelWindowTest, ANegativeViewportAppliesAsZero) {
    LevelBuilder b;
    b.AddFilledBlock(4, 4, 0, 0);
    b.AddInst(0, 0, 0);
    Start(b);
    MoveTo(-5, 10);
    EXPECT_EQ(level->targetViewports[0][0].x, 0);
    EXPECT_EQ(level->targetViewports[0][0].y, 10);
    EXPECT_EQ(level->appliedViewports[0][0].x, 0);
    EXPECT_EQ(level->appliedViewports[0][0].y, 10);
    // Called directly with negative values, so the limit at zero must hold here too and not just
    // for positions that came through the setter.
    KvLevel::RecenterWindow(level, 0, -300, -7);
    EXPECT_EQ(level->appliedViewports[0][0].x, 0);
    EXPECT_EQ(level->appliedViewports[0][0].y, 0);
}

TEST_F(LevelWindowTest, EachExposedCellIsStampedOnce) {
    // One see-through block under the whole level: every cell must hold one entry.
    LevelBuilder b;
    // See-through on purpose: a cell stamped twice would then hold two entries, whereas a second
    // opaque stamp would replace the first and hide the mistake.
    b.SetTransparent(0, 0);
    BuilderBlock sheet;
    sheet.width = 200;
    sheet.height = 100;
    sheet.frames.emplace_back();
    for (i32 y = 0; y < 100; ++y) {
        for (i32 x = 0; x < 200; ++x) {
            sheet.frames[0].push_back({x, y, 0, 0});
        }
    }
    b.blocks.push_back(sheet);
    b.AddInst(0, 0, 0);
    Start(b);
    const struct {
        i32 x;
        i32 y;
    } moves[] = {{160, 96}, {80, 400}, {1200, 1200}, {1100, 1000}, {0, 0}, {2000, 300}, {64, 64}};
    for (const auto& move : moves) {
        MoveTo(move.x, move.y);
        const i32 ox = level->originX[0];
        const i32 oy = level->originY[0];
        for (i32 y = oy; y < oy + level->windowRows; ++y) {
            for (i32 x = ox; x < ox + level->windowColumns; ++x) {
                const u32 expected = x >= 0 && x < 200 && y >= 0 && y < 100 ? 1u : 0u;
                ASSERT_EQ(KvLevel::CellAt(level, 0, x, y)->count, expected)
                    << "cell (" << x << ", " << y << ") after the move to (" << move.x << ", " << move.y << ")";
            }
        }
    }
}

TEST_F(LevelWindowTest, StackingMirroringAndTopEntries) {
    LevelBuilder b;
    b.SetTransparent(1, 0);
    const i32 glass = b.AddFilledBlock(1, 1, 1, 0, {"glass"});
    const i32 wall = b.AddFilledBlock(1, 1, 0, 0, {"wall"});
    const i32 strip = b.AddFilledBlock(3, 2, 2, 0);
    b.AddInst(wall, 0, 0);                  // keeps the level where it is
    for (i32 i = 0; i < 5; ++i) {
        b.AddInst(glass, 2, 2);
    }
    for (i32 i = 0; i < 3; ++i) {
        // Three see-through entries lie under the wall, which comes later in instance order, so
        // the count must fall from 3 to 1.
        b.AddInst(glass, 4, 2);
    }
    b.AddInst(wall, 4, 2);
    b.AddInst(strip, 10, 5, 1);             // mirrored in x
    b.AddInst(strip, 20, 5, 3);             // mirrored both ways
    Start(b);
    EXPECT_EQ(KvLevel::CellAt(level, 0, 2, 2)->count, 4u) << "a fifth see-through block is dropped";
    const KvTileCell* walled = KvLevel::CellAt(level, 0, 4, 2);
    ASSERT_EQ(walled->count, 1u) << "an opaque block resets the cell";
    // Tags are interned in block order ("glass", "wall"), then "mouse".
    EXPECT_EQ(KvLevelDef::TagAt(walled->entries[0].tags, 0), 6u);
    EXPECT_EQ(std::u16string(KvLevel::CollisionTagName(level, 6)), u"wall");
    EXPECT_EQ(std::u16string(KvLevel::CollisionTagName(level, 11)), u"mouse");
    const struct {
        i32 x;
        i32 y;
        i32 tile;
        i32 flip;
    } cells[] = {
        {10, 5, 2, 1}, {11, 5, 1, 1}, {12, 5, 0, 1}, {10, 6, 5, 1}, {12, 6, 3, 1},
        {20, 5, 5, 3}, {22, 5, 3, 3}, {20, 6, 2, 3}, {22, 6, 0, 3},
    };
    for (const auto& c : cells) {
        const KvTileCell* cell = KvLevel::CellAt(level, 0, c.x, c.y);
        ASSERT_EQ(cell->count, 1u);
        EXPECT_EQ(cell->entries[0].tileIndex, c.tile) << "cell (" << c.x << ", " << c.y << ")";
        EXPECT_EQ(cell->entries[0].flip, c.flip);
    }
}

TEST_F(LevelWindowTest, TheLevelShiftsSoItsFirstBlockTileIsTheOrigin) {
    LevelBuilder b;
    b.AddFilledBlock(2, 2, 0, 0);
    // The smallest tile position, (5, 2), becomes the origin, so the other instance moves from (9,
    // 7) to (4, 5) and the extent is 4 + 2 by 5 + 2. Placements move by the same tiles in pixels:
    // 100 - 5 * 16 = 20 and 60 - 2 * 16 = 28.
    b.AddInst(0, 5, 2);
    b.AddInst(0, 9, 7);
    BuilderPlacement p;
    p.x = 100;
    p.y = 60;
    b.placements.push_back(p);
    Start(b);
    const KvLevelDef* def = level->definition;
    EXPECT_EQ(+def->blockInsts[0].x, 0);
    EXPECT_EQ(+def->blockInsts[0].y, 0);
    EXPECT_EQ(+def->blockInsts[1].x, 4);
    EXPECT_EQ(+def->blockInsts[1].y, 5);
    EXPECT_EQ(+def->placements[0].x, 20);
    EXPECT_EQ(+def->placements[0].y, 28);
    // The box (the position's pixel while the type has no bounds) moves with it.
    EXPECT_EQ(+def->placements[0].boxLeft, 20);
    EXPECT_EQ(+def->placements[0].boxRight, 20);
    EXPECT_EQ(+def->placements[0].boxTop, 28);
    EXPECT_EQ(+def->placements[0].boxBottom, 28);
    EXPECT_EQ(level->extentWidth, 6);
    EXPECT_EQ(level->extentHeight, 7);
}

TEST_F(LevelWindowTest, GridOfAtMostTwoBuckets) {
    const struct {
        const char* what;
        std::vector<std::pair<i32, i32>> blocks;     // width, x of each instance (height 1, y 0)
        i32 columns;
        i32 bucketWidth;
        std::vector<i32> counts;
    } cases[] = {
        // W 256: Wt 16, 48 window columns. 2 columns: (E + 47 + 1) / 2.
        {"no instances", {}, 1, 0, {0}},
        {"a block of width 0", {{0, 3}}, 1, 0, {0}},
        {"one tile", {{1, 0}}, 1, 1, {1}},
        {"200 tiles", {{100, 0}, {100, 100}, {10, 60}}, 2, 124, {3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LevelBuilder b;
        b.AddFilledBlock(1, 1, 0, 0);
        for (const auto& block : c.blocks) {
            b.AddFilledBlock(block.first, 1, 0, 0);
        }
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            // Block 0 is the plain 1 x 1 block added above, so the case's own blocks start at
            // index 1.
            b.AddInst(static_cast<i32>(i) + 1, c.blocks[i].second, 0);
        }
        Start(b);
        EXPECT_EQ(level->bucketColumns, c.columns);
        EXPECT_EQ(level->bucketRows, 1);
        EXPECT_EQ(level->bucketWidth, c.bucketWidth);
        // Stops here on a mismatch, because the loop below indexes the buckets by the expected
        // count.
        ASSERT_EQ(level->bucketCount, static_cast<i32>(c.counts.size()));
        for (size_t i = 0; i < c.counts.size(); ++i) {
            EXPECT_EQ(level->buckets[i].count, c.counts[i]) << "bucket " << i;
        }
        // Going far out and back makes the window refill from the grid, even where its only bucket
        // is empty.
        MoveTo(4000, 0);
        MoveTo(0, 0);
        // Gives the next case a fresh app and level. After the last case the new SetUp is matched
        // by the TearDown that the test framework runs itself.
        TearDown();
        SetUp();
    }
}

TEST_F(LevelWindowTest, ViewportSetterMeansOneLayerOrEvery) {
    LevelBuilder b;
    b.layers = {"back", "base", "front"};
    b.AddFilledBlock(1, 1, 0, 0);
    b.AddInst(0, 0, 0);
    Start(b);
    const KvLevelDef* def = level->definition;
    // The target keeps the whole pixels, 12, while the layer's own viewportX keeps the fraction as
    // well.
    SetViewportPosition(level, KvVector{{12, 0x80000000}, {240, 0}}, u"base", 0);
    EXPECT_EQ(level->targetViewports[0][1].x, 12);
    EXPECT_EQ(level->targetViewports[0][1].y, 240);
    EXPECT_EQ(level->targetViewports[0][0].x, 0);
    const KvFixed stored = def->layers[1].viewportX;
    EXPECT_EQ(stored, (KvFixed{12, 0x80000000})) << "the layer keeps the position as given";
    // The y of -2 and a fraction is below zero, so both the target and the layer's stored position
    // become exactly zero.
    SetViewportPosition(level, KvVector{{30, 0}, {-2, 5}}, u"", 0);
    for (i32 i = 0; i < 3; ++i) {
        EXPECT_EQ(level->targetViewports[0][i].x, 30);
        EXPECT_EQ(level->targetViewports[0][i].y, 0);
        const KvFixed y = def->layers[i].viewportY;
        EXPECT_EQ(y, kFixedZero);
    }
    SetViewportPosition(level, KvVector{{99, 0}, {99, 0}}, u"Base", 0);
    SetViewportPosition(level, KvVector{{99, 0}, {99, 0}}, nullptr, 7);
    for (i32 i = 0; i < 3; ++i) {
        EXPECT_EQ(level->targetViewports[0][i].x, 30) << "an unknown layer or player changes nothing";
    }
    // A null layer name addresses all layers, here for player 2, whose targets are kept apart from
    // those of player 0.
    SetViewportPosition(level, KvVector{{99, 0}, {98, 0}}, nullptr, 2);
    EXPECT_EQ(level->targetViewports[2][1].y, 98);
}

TEST_F(LevelWindowTest, RectanglesAgainstThePlayersWindow) {
    LevelBuilder b;
    b.AddFilledBlock(1, 1, 0, 0);
    b.AddInst(0, 0, 0);
    Start(b);
    MoveTo(0, 0);
    // Window of the local player: columns -16..31, rows -15..29.
    const struct {
        i32 left;
        i32 right;
        i32 top;
        i32 bottom;
        i32 inside;
    } rects[] = {
        {511, 511, 0, 0, 1},          // l = r: the single column 31
        {512, 512, 0, 0, 0},          // column 32
        {496, 520, 0, 0, 1},
        {-20, -5, -20, -5, 1},        // left of and above the level, still in the window
        {-257, -257, 0, 0, 0},        // column -17
        {-256, -256, 0, 0, 1},        // column -16
        {0, 16, 479, 480, 1},         // row 29
        {0, 16, 480, 500, 0},
    };
    for (const auto& r : rects) {
        EXPECT_EQ(KvLevel::IsRectInPlayerWindow(level, 0, 0, r.left, r.right, r.top, r.bottom), r.inside)
            << r.left << ".." << r.right << " x " << r.top << ".." << r.bottom;
    }
    // Another player's window follows its applied position.
    level->appliedViewports[1][0] = {1600, 0};
    EXPECT_EQ(KvLevel::IsRectInPlayerWindow(level, 1, 0, 1600, 1600, 0, 0), 1);
    EXPECT_EQ(KvLevel::IsRectInPlayerWindow(level, 1, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(KvLevel::IsRectInPlayerWindow(level, 0, 3, 0, 0, 0, 0), 0) << "no layer 3";
}

}
