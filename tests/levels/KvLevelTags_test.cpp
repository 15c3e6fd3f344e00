// Collision tags at a tile and in a rectangle, layers by name, and the tile
// lookup: the window inside it, the 64-entry cache of 3 x 3 areas outside.

#include "levels/KvLevel.h"

#include "levels/KvLevelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvlevel::BuilderBlock;
using kvlevel::LevelBuilder;

class LevelTagsTest : public kvlevel::LevelFixture {
protected:
    std::vector<std::u16string> Names(const KvTileTagSet& set) const {
        std::vector<std::u16string> names;
        for (i32 i = 0; i < set.count; ++i) {
            names.push_back(KvLevel::CollisionTagName(level, set.ids[i]));
        }
        return names;
    }
    std::vector<std::u16string> InRect(i32 layer, i32 left, i32 right, i32 top, i32 bottom) {
        KvTileTagSet set;
        KvLevel::CollectTagsInRect(level, layer, left, right, top, bottom, &set);
        return Names(set);
    }
    std::vector<std::u16string> AtTile(i32 layer, i32 x, i32 y) {
        KvTileTagSet set;
        KvLevel::CollectTagsAtTile(level, layer, x, y, &set);
        return Names(set);
    }
    i32 CacheEntriesInUse() const {
        i32 used = 0;
        for (i32 i = 0; i < KvLevel::kCacheEntries; ++i) {
            used += level->tileCache[i].left != KvTileCacheEntry::kEmpty ? 1 : 0;
        }
        return used;
    }
    void SetTime(i32 whole, u32 fraction = 0) {
        TheApp()->totalGameTime = {whole, fraction};
    }
};

std::u16string T(i32 i) {
    const std::string name = "t" + std::to_string(i);
    return std::u16string(name.begin(), name.end());
}

TEST_F(LevelTagsTest, ARectangleCollectsAtMost16DistinctTagsRowsFirst) {
    LevelBuilder b;
    // 20 single-tile blocks with tags t0..t19 in a 5 x 4 patch; each block also carries "shared".
    for (i32 i = 0; i < 20; ++i) {
        b.AddFilledBlock(1, 1, 0, 0, {"t" + std::to_string(i), "shared"});
        b.AddInst(i, i % 5, i / 5);
    }
    Start(b);
    std::vector<std::u16string> expected;
    expected.push_back(T(0));
    expected.push_back(u"shared");
    for (i32 i = 1; i < 15; ++i) {
        expected.push_back(T(i));
    }
    EXPECT_EQ(InRect(0, 0, 80, 0, 64), expected);
    KvTileTagSet set;
    KvLevel::CollectTagsInRect(level, 0, 0, 80, 0, 64, &set);
    // Each id brings the whole tag list of the tile it was first met on.
    EXPECT_EQ(set.listCounts[1], 2);
    EXPECT_EQ(set.lists[1], set.lists[0]);
    EXPECT_EQ(KvLevelDef::TagAt(set.lists[2], 0), set.ids[2]);
    // Right and bottom are exclusive: (16, 16) holds only tile (0, 0).
    EXPECT_EQ(InRect(0, 0, 16, 0, 16), (std::vector<std::u16string>{T(0), u"shared"}));
    EXPECT_EQ(InRect(0, 16, 17, 16, 17), (std::vector<std::u16string>{T(6), u"shared"}));
}

TEST_F(LevelTagsTest, PositionsLeftOfOrAboveTheLevelFindNoTile) {
    LevelBuilder b;
    b.AddFilledBlock(4, 4, 0, 0, {"solid"});
    b.AddInst(0, 0, 0);
    Start(b);
    const struct {
        i32 left;
        i32 right;
        i32 top;
        i32 bottom;
        bool found;
    } cases[] = {
        {-20, -5, 0, 16, false},        // tiles -2..-1: nothing, not column 0
        {-20, -5, -20, -5, false},
        {0, 16, -20, -5, false},
        {-15, -15, 3, 3, false},        // a single point at column -1
        {-20, 5, 0, 16, true},          // clipped to column 0
        {-20, 0, 0, 16, false},         // ends at -1 (exclusive right edge 0)
        {40, 30, 8, 8, true},           // right below left: the first column
        {64, 80, 0, 16, false},         // column 4, past the block
        {-2147483647, 2147483647, -2147483647, 2147483647, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!InRect(0, c.left, c.right, c.top, c.bottom).empty(), c.found)
            << c.left << ".." << c.right << " x " << c.top << ".." << c.bottom;
    }
    EXPECT_TRUE(AtTile(0, -1, 0).empty());
    EXPECT_TRUE(AtTile(0, 0, -1).empty());
    EXPECT_EQ(AtTile(0, 3, 3), (std::vector<std::u16string>{u"solid"}));
    EXPECT_TRUE(AtTile(0, 4, 0).empty());
}

TEST_F(LevelTagsTest, OnlyTheTopEntryOfACellCounts) {
    LevelBuilder b;
    b.SetTransparent(1, 0);
    b.AddFilledBlock(1, 1, 0, 0, {"solid"});
    b.AddFilledBlock(1, 1, 1, 0, {});               // see-through, no tags
    b.AddFilledBlock(1, 1, 1, 0, {"ladder"});
    b.AddInst(0, 0, 0);
    b.AddInst(1, 0, 0);                              // hides "solid"
    b.AddInst(0, 1, 0);
    b.AddInst(2, 1, 0);
    Start(b);
    EXPECT_TRUE(AtTile(0, 0, 0).empty());
    EXPECT_EQ(AtTile(0, 1, 0), (std::vector<std::u16string>{u"ladder"}));
}

TEST_F(LevelTagsTest, LayersAreFoundByExactName) {
    LevelBuilder b;
    b.layers = {"back", "base", "base", "Front"};
    b.AddFilledBlock(1, 1, 0, 0);
    b.AddInst(0, 0, 0);
    Start(b);
    EXPECT_EQ(KvLevel::FindLayer(level, u"base"), 1) << "the first of equal names";
    EXPECT_EQ(KvLevel::FindLayer(level, u"Front"), 3);
    EXPECT_EQ(KvLevel::FindLayer(level, u"front"), -1);
    EXPECT_EQ(KvLevel::FindLayer(level, u"Base"), -1);
    EXPECT_EQ(KvLevel::FindLayer(level, u"bas"), -1);
    EXPECT_EQ(KvLevel::FindLayer(level, u""), -1);
    EXPECT_EQ(KvLevel::FindLayer(level, nullptr), -1);
    EXPECT_EQ(std::u16string(KvLevel::GetLayerName(level, 3)), u"Front");
    EXPECT_EQ(KvLevel::GetLayerName(level, 4), nullptr);
    EXPECT_EQ(KvLevel::GetLayerName(level, -1), nullptr);
}

// ---- The tile cache ----

// A level with its blocks far to the right of the first window (columns -16..31).
LevelBuilder FarLevel() {
    LevelBuilder b;
    b.layers = {"base", "other"};
    b.AddFilledBlock(1, 1, 0, 0, {"origin"});
    b.AddFilledBlock(2, 2, 0, 0, {"solid"});
    b.AddFilledBlock(1, 1, 0, 0, {"elsewhere"});
    BuilderBlock late;                               // nothing in frame 0, a tile in frame 1
    late.tags = {"late"};
    late.frames = {{}, {{0, 0, 0, 0}}};
    b.blocks.push_back(late);
    b.AddInst(0, 0, 0);
    b.AddInst(1, 40, 5);
    b.AddInst(2, 200, 5, 0, 1);
    b.AddInst(3, 300, 5);
    b.AddInst(3, 10, 5);
    for (i32 i = 0; i < 80; ++i) {
        b.AddInst(1, 400 + 4 * i, 20);
    }
    return b;
}

TEST_F(LevelTagsTest, LookupsInsideTheWindowComeFromIt) {
    Start(FarLevel());
    MoveTo((40 + 16) * 16, 0);                       // the window's first column is 40
    ASSERT_EQ(level->originX[0], 40);
    EXPECT_EQ(AtTile(0, 40, 5), (std::vector<std::u16string>{u"solid"}));
    EXPECT_EQ(AtTile(0, 41, 6), (std::vector<std::u16string>{u"solid"}));
    EXPECT_EQ(CacheEntriesInUse(), 0) << "no cache entry used";
    // The window's first row (-15) and last column (87) too.
    EXPECT_TRUE(AtTile(0, 40, 0).empty());
    EXPECT_TRUE(AtTile(0, 87, 29).empty());
    EXPECT_EQ(CacheEntriesInUse(), 0);
    AtTile(0, 88, 5);
    EXPECT_EQ(CacheEntriesInUse(), 1) << "one column past the window";
}

TEST_F(LevelTagsTest, OutsideTheWindowTheCacheReadsFrameZeroOfAnyLayer) {
    Start(FarLevel());
    SetTime(1);
    // Inside the window a block with nothing in frame 0 still has its tags...
    EXPECT_EQ(AtTile(0, 10, 5), (std::vector<std::u16string>{u"late"}));
    // ...outside, the cache reads its absent frame-0 tile as nothing.
    EXPECT_TRUE(AtTile(0, 300, 5).empty());
    // The cache does not tell layers apart: layer 0 sees layer 1's block.
    EXPECT_EQ(AtTile(0, 200, 5), (std::vector<std::u16string>{u"elsewhere"}));
    EXPECT_EQ(AtTile(1, 200, 5), (std::vector<std::u16string>{u"elsewhere"}));
    // A neighbouring tile of the same frame is a hit.
    const i32 used = CacheEntriesInUse();
    EXPECT_TRUE(AtTile(0, 201, 6).empty());
    EXPECT_TRUE(AtTile(0, 199, 4).empty());
    EXPECT_EQ(CacheEntriesInUse(), used);
    AtTile(0, 202, 6);
    EXPECT_EQ(CacheEntriesInUse(), used + 1);
}

TEST_F(LevelTagsTest, TheLeastRecentlyUsedEntryGoesFirstAndTiesGoToTheLowestIndex) {
    Start(FarLevel());
    // 64 misses at rising times fill entries 0..63 in order.
    for (i32 i = 0; i < KvLevel::kCacheEntries; ++i) {
        SetTime(i + 1);
        AtTile(0, 400 + 4 * i, 20);
        ASSERT_EQ(level->tileCache[i].left, 399 + 4 * i) << "miss " << i;
    }
    EXPECT_EQ(CacheEntriesInUse(), 64);
    // Hits renew entries 0 and 1; the next miss takes entry 2, the oldest.
    SetTime(100);
    AtTile(0, 400, 20);
    AtTile(0, 405, 21);
    AtTile(0, 1000, 20);
    EXPECT_EQ(level->tileCache[2].left, 999);
    EXPECT_EQ(level->tileCache[0].left, 399);
    // Equal times: the lowest index; the fraction breaks a tie of whole seconds.
    for (i32 i = 0; i < KvLevel::kCacheEntries; ++i) {
        level->tileCache[i].lastUse = {7, 0};
    }
    level->tileCache[20].lastUse = {3, 0x80000000};
    level->tileCache[30].lastUse = {3, 0};
    level->tileCache[10].lastUse = {3, 0};
    SetTime(200);
    AtTile(0, 2000, 20);
    EXPECT_EQ(level->tileCache[10].left, 1999);
    AtTile(0, 2010, 20);
    EXPECT_EQ(level->tileCache[30].left, 2009);
    AtTile(0, 2020, 20);
    EXPECT_EQ(level->tileCache[20].left, 2019);
    AtTile(0, 2030, 20);
    EXPECT_EQ(level->tileCache[0].left, 2029) << "all at 7 s or later: entry 0";
}

TEST_F(LevelTagsTest, WithTheClockStandingStillEveryMissRefillsEntryZero) {
    // Every entry was last used at time 0, the lowest index wins the tie,
    // and the lookups still answer right.
    Start(FarLevel());
    SetTime(0);
    EXPECT_EQ(AtTile(0, 401, 21), (std::vector<std::u16string>{u"solid"}));
    EXPECT_TRUE(AtTile(0, 602, 20).empty());
    EXPECT_EQ(AtTile(0, 405, 20), (std::vector<std::u16string>{u"solid"}));
    EXPECT_EQ(CacheEntriesInUse(), 1);
    EXPECT_EQ(level->tileCache[0].left, 404);
}

}
