// The editor's placed blocks and placed characters in a running level with
// 16-pixel tiles, real character types and the characters' fixture.

#include "characters/KvCharacterFixture.h"
#include "tweak/KvEditor.h"

namespace kvchar {
namespace {

using kvlevel::LevelBuilder;
using L = KvEditorPlacements;
using P = KvCharacterInst;

constexpr u32 kSnorv = 21;      // spawns when its placement is activated
constexpr u32 kTarvik = 22;     // spawns only when its box enters a view
constexpr u32 kPelbo = 23;      // never spawns by itself

class EditorPlacementTest : public CharacterTest {
protected:
    void TearDown() override {
        // The characters still point at their nodes until they are unloaded.
        CharacterTest::TearDown();
        KvEditor::FreePlacements();
        L::characterSerial = 0;
    }
    // A level of one block (index 0) with blockCount blocks in its table.
    void Start(i32 blockCount = 1) {
        LevelBuilder level;
        for (i32 i = 0; i < blockCount; ++i) level.AddFilledBlock(1, 1, i, 0);
        if (blockCount > 0) level.AddInst(0, 0, 0);
        StartWith(level);
    }
    void StartWith(const LevelBuilder& level) {
        const std::pair<u32, std::pair<const char*, const char*>> kinds[] = {
            {kSnorv, {"snorv", "Enter Player Area"}},
            {kTarvik, {"tarvik", "Enter Player View"}},
            {kPelbo, {"pelbo", "Never"}}};
        for (const auto& k : kinds) {
            CharacterTypeBuilder t;
            t.name = k.second.first;
            t.spawnPolicy = k.second.second;
            AddType(k.first, t);
        }
        StartGame();
        StartLevel(level, {kSnorv, kTarvik, kPelbo});
    }
    static i32 BlockCount() {
        i32 n = 0;
        for (const KvPlacedBlock* b = L::blockHead; b != nullptr; b = b->next) ++n;
        return n;
    }
    static i32 CharacterCount() {
        i32 n = 0;
        for (const KvPlacedCharacter* c = L::characterHead; c != nullptr; c = c->next) ++n;
        return n;
    }
    bool InActiveList(const P* placement) const {
        for (const P* p = Level()->activePlacements; p != nullptr; p = p->nextActive) {
            if (p == placement) return true;
        }
        return false;
    }
    // As the level's despawning does when a placement leaves every window
    // (placements are packed: walked with the previous record).
    void Deactivate(KvPlacedCharacter* node) {
        P* previous = nullptr;
        for (P* p = Level()->activePlacements; p != nullptr; previous = p, p = p->nextActive) {
            if (p == &node->placement) {
                (previous != nullptr ? previous->nextActive : Level()->activePlacements) = p->nextActive;
                break;
            }
        }
        node->placement.flags &= ~P::kActive;
        node->placement.nextActive = nullptr;
    }
    // The level change of the main loop: characters and level unloaded, the
    // level object reset, then the next level started.
    void ChangeLevel(const LevelBuilder& next) {
        UnloadAllCharacters();
        KvLevel::Unload(Level());
        KvLevel::Reset(Level());
        StartLevel(next, {kSnorv, kTarvik, kPelbo});
    }
    // A level of blockCount 1 x 1 blocks (source columns 0, 1, ...) on the
    // layers "base" and "front", block 0 at tile (0, 0) of "base".
    static LevelBuilder TwoLayers(i32 blockCount) {
        LevelBuilder level;
        level.layers = {"base", "front"};
        for (i32 i = 0; i < blockCount; ++i) level.AddFilledBlock(1, 1, i, 0);
        level.AddInst(0, 0, 0);
        return level;
    }
    const KvBlock* TopBlockAt(i32 layer, i32 tx, i32 ty) const {
        const KvTileCell* cell = KvLevel::CellAt(Level(), layer, tx, ty);
        return cell->count == 0 ? nullptr : cell->entries[cell->count - 1].block;
    }
    static bool Alive(const KvPlacedCharacter* node) {
        return node->placement.spawned != nullptr && node->placement.spawned->destroyed == 0;
    }
};

TEST_F(EditorPlacementTest, BlocksAreKeptByTileAndEraseLeavesAnEmptyListThatTakesNewOnes) {
    Start();
    KvEditor::AddPlacedBlock(Level(), 32, 48, 0);
    ASSERT_NE(L::blockHead, nullptr);
    EXPECT_EQ(L::blockHead->inst.x, 2);
    EXPECT_EQ(L::blockHead->inst.y, 3);
    EXPECT_EQ(L::blockHead->inst.width, 1);
    EXPECT_EQ(L::blockHead->inst.layer, 0);
    EXPECT_EQ(reinterpret_cast<KvBlock*>(static_cast<uintptr_t>(L::blockHead->inst.block)),
              &Level()->definition->blocks[0]);
    const struct {
        i32 x, y;
        bool held;
    } probes[] = {{32, 48, true}, {47, 63, true}, {48, 48, false}, {31, 48, false}, {32, 64, false}};
    for (const auto& p : probes) {
        EXPECT_EQ(KvEditor::HasPlacedBlockAt(Level(), p.x, p.y), p.held) << p.x << "," << p.y;
    }
    EXPECT_TRUE(KvEditor::IsCellOccupied(32, 48));

    KvEditor::RemovePlacedBlocksAt(Level(), 40, 50);
    EXPECT_EQ(L::blockHead, nullptr);
    EXPECT_EQ(L::blockTail, nullptr);
    KvEditor::AddPlacedBlock(Level(), 0, 16, 0);
    EXPECT_EQ(BlockCount(), 1);
    EXPECT_EQ(L::blockHead, L::blockTail);
}

// Painting refills layer 0's window around the same view: the origin comes
// back and the level's own block is stamped again.
TEST_F(EditorPlacementTest, TheRefillKeepsTheWindowAndTheLevelsOwnTiles) {
    Start();
    const i32 ox = Level()->originX[0];
    const i32 oy = Level()->originY[0];
    ASSERT_EQ(KvLevel::CellAt(Level(), 0, 0, 0)->count, 1u);
    KvLevel::CellAt(Level(), 0, 0, 0)->count = 0;
    KvEditor::AddPlacedBlock(Level(), 64, 64, 0);
    EXPECT_EQ(Level()->originX[0], ox);
    EXPECT_EQ(Level()->originY[0], oy);
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 0, 0)->count, 1u) << "the whole window was filled again";
    KvLevel::CellAt(Level(), 0, 0, 0)->count = 0;
    KvEditor::RemovePlacedBlocksAt(Level(), 100, 100);
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 0, 0)->count, 0u) << "nothing removed, no refill";
    KvEditor::RemovePlacedBlocksAt(Level(), 64, 64);
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 0, 0)->count, 1u);
}

TEST_F(EditorPlacementTest, TwoBlocksInOneTileAreRemovedTogetherAndTheTailFollows) {
    Start();
    KvEditor::AddPlacedBlock(Level(), 16, 16, 0);
    KvEditor::AddPlacedBlock(Level(), 20, 20, 0);
    KvEditor::AddPlacedBlock(Level(), 64, 16, 0);
    KvEditor::AddPlacedBlock(Level(), 17, 30, 0);
    ASSERT_EQ(BlockCount(), 4);
    KvEditor::RemovePlacedBlocksAt(Level(), 16, 16);
    ASSERT_EQ(BlockCount(), 1);
    EXPECT_EQ(L::blockHead->inst.x, 4);
    EXPECT_EQ(L::blockTail, L::blockHead);
    KvEditor::AddPlacedBlock(Level(), 0, 0, 0);
    EXPECT_EQ(L::blockHead->next, L::blockTail) << "appended after the survivor";
}

TEST_F(EditorPlacementTest, ABlockIndexTheLevelDoesNotHaveAddsNothing) {
    Start(1);
    KvEditor::AddPlacedBlock(Level(), 16, 16, 1);
    KvEditor::AddPlacedBlock(Level(), 16, 16, -1);
    EXPECT_EQ(L::blockHead, nullptr);
}

// A placed block keeps its block's index: after another level holds the
// block table, the node stamps the new level's block of that index, or
// nothing when that level has fewer blocks.
TEST_F(EditorPlacementTest, ALevelWithoutBlocksGetsNoPlacedBlock) {
    Start(0);
    KvEditor::AddPlacedBlock(Level(), 16, 16, 0);
    EXPECT_EQ(L::blockHead, nullptr);
    EXPECT_FALSE(KvEditor::IsCellOccupied(16, 16));
}

TEST_F(EditorPlacementTest, APlacedBlockIsResolvedInTheRunningLevel) {
    Start(2);
    KvEditor::AddPlacedBlock(Level(), 16, 16, 1);
    ASSERT_NE(L::blockHead, nullptr);
    const KvBlockInst* inst = L::InstanceIn(L::blockHead, Level()->definition);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(reinterpret_cast<KvBlock*>(static_cast<uintptr_t>(inst->block)), &Level()->definition->blocks[1]);
    KvLevelDef fewer = *Level()->definition;
    fewer.blockCount = 1;
    EXPECT_EQ(L::InstanceIn(L::blockHead, &fewer), nullptr);
    EXPECT_EQ(L::InstanceIn(L::blockHead, nullptr), nullptr);
}

TEST_F(EditorPlacementTest, APlacedSnorvStandsAtItsOffsetAndOccupiesItsCell) {
    Start();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    ASSERT_EQ(CharacterCount(), 1);
    const KvPlacedCharacter* node = L::characterHead;
    EXPECT_EQ(node->cellX, 32);
    EXPECT_EQ(node->cellY, 48);
    EXPECT_EQ(node->placement.typeUid, kSnorv);
    EXPECT_EQ(node->placement.x, 40);
    EXPECT_EQ(node->placement.y, 63);
    // The default bound is 16 x 16 from (-8, -16): inclusive box 32..47, 47..62.
    EXPECT_EQ(node->placement.boxLeft, 32);
    EXPECT_EQ(node->placement.boxRight, 47);
    EXPECT_EQ(node->placement.boxTop, 47);
    EXPECT_EQ(node->placement.boxBottom, 62);
    EXPECT_EQ(node->placement.instanceId & P::kInstanceIdBit, P::kInstanceIdBit);
    EXPECT_EQ(node->placement.flags, P::kActive);
    EXPECT_TRUE(InActiveList(&node->placement));
    ASSERT_TRUE(Alive(node)) << "Enter Player Area spawns at once";
    EXPECT_EQ(KvCharacter::GetPosition(node->placement.spawned), (KvVector{Fx(40), Fx(63)}));
    EXPECT_TRUE(KvEditor::IsCellOccupied(32, 48));
    EXPECT_FALSE(KvEditor::IsCellOccupied(40, 63)) << "the cell, not the position, is occupied";
    EXPECT_FALSE(KvEditor::HasPlacedBlockAt(Level(), 32, 48));
}

TEST_F(EditorPlacementTest, ATypeThatSpawnsInViewOnlyIsActivatedWithoutACharacter) {
    Start();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"tarvik");
    ASSERT_EQ(CharacterCount(), 1);
    EXPECT_EQ(L::characterHead->placement.flags, P::kActive);
    EXPECT_EQ(L::characterHead->placement.spawned, nullptr);
}

TEST_F(EditorPlacementTest, AnUnknownTypeAddsNothingAndWarns) {
    Start();
    TakeLog();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 0, 0, u"coinBlock");
    EXPECT_EQ(L::characterHead, nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"WARN:Unknown character type: 'coinBlock'"}));
}

TEST_F(EditorPlacementTest, SpawningDisabledDefersThePlacedCharacter) {
    Start();
    SetSpawningEnabled(Level(), 0);
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    EXPECT_EQ(L::characterHead->placement.flags, P::kActive | P::kDeferred);
    EXPECT_EQ(L::characterHead->placement.spawned, nullptr);
}

// Erasing finds a placed character by its current cell's chunks: the default
// chunk covers x 32..47 and y 47..62 of a snorv standing at (40, 63).
TEST_F(EditorPlacementTest, ErasingAtAPointRemovesOnlyCharactersWhoseImageCoversIt) {
    Start();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    KvEditor::AddPlacedCharacter(Level(), 96, 48, 8, 15, u"snorv");
    KvEditor::AddPlacedCharacter(Level(), 160, 48, 8, 15, u"tarvik");
    ASSERT_EQ(CharacterCount(), 3);
    const struct {
        i32 x, y;
    } misses[] = {{48, 55}, {31, 55}, {40, 63}, {40, 46}, {168, 55}};
    for (const auto& m : misses) {
        KvEditor::RemovePlacedCharactersAt(Level(), m.x, m.y);
        EXPECT_EQ(CharacterCount(), 3) << m.x << "," << m.y;
    }
    KvCharacter* first = L::characterHead->placement.spawned;
    KvEditor::RemovePlacedCharactersAt(Level(), 47, 62);
    ASSERT_EQ(CharacterCount(), 2);
    EXPECT_EQ(L::characterHead->cellX, 96);
    EXPECT_FALSE(KvCharacterManager::Contains(Manager(), first)) << "reaped at once";
    for (const P* p = Level()->activePlacements; p != nullptr; p = p->nextActive) {
        EXPECT_NE(static_cast<i32>(p->x), 40) << "no longer in the active list";
    }
    // Through the editor's erase: the block in the cell and the character under the point.
    KvEditor::AddPlacedBlock(Level(), 96, 48, 0);
    KvEditor::EraseAt(96, 48, 100, 50);
    EXPECT_EQ(L::blockHead, nullptr);
    ASSERT_EQ(CharacterCount(), 1);
    EXPECT_EQ(L::characterHead, L::characterTail);
    EXPECT_EQ(L::characterHead->cellX, 160) << "without a character it cannot be erased";
}

TEST_F(EditorPlacementTest, ErasingTheLastCharacterEmptiesTheListForNewOnes) {
    Start();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    KvEditor::RemovePlacedCharactersAt(Level(), 40, 55);
    EXPECT_EQ(L::characterHead, nullptr);
    EXPECT_EQ(L::characterTail, nullptr);
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    EXPECT_EQ(CharacterCount(), 1);
    EXPECT_EQ(L::characterHead, L::characterTail);
    EXPECT_TRUE(Alive(L::characterHead));
}

TEST_F(EditorPlacementTest, InstanceIdsStayDistinctAfterRemovals) {
    Start();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    KvEditor::AddPlacedCharacter(Level(), 96, 48, 8, 15, u"snorv");
    KvEditor::RemovePlacedCharactersAt(Level(), 40, 55);
    KvEditor::AddPlacedCharacter(Level(), 160, 48, 8, 15, u"snorv");
    ASSERT_EQ(CharacterCount(), 2);
    const u32 a = L::characterHead->placement.instanceId;
    const u32 b = L::characterTail->placement.instanceId;
    EXPECT_NE(a, b);
    const u32 levelCount = static_cast<u32>(Level()->definition->placementCount);
    EXPECT_GE(a & ~P::kInstanceIdBit, levelCount) << "never one of the level's own ids";
    EXPECT_GE(b & ~P::kInstanceIdBit, levelCount);
}

TEST_F(EditorPlacementTest, RespawnRecreatesActiveOnesAndLeavesInactiveOnesAlone) {
    Start();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    KvEditor::AddPlacedCharacter(Level(), 96, 48, 8, 15, u"snorv");
    KvPlacedCharacter* destroyed = L::characterHead;
    KvPlacedCharacter* moved = L::characterTail;
    // The game destroys one and moves the other.
    destroyed->placement.spawned->destroyed = 1;
    KvCharacterManager::ReapDestroyed(Manager());
    ASSERT_EQ(destroyed->placement.spawned, nullptr);
    KvCharacter* old = moved->placement.spawned;
    KvCharacter::SetVector(old, KvCharacterSlot::kPosition, {Fx(300), Fx(10)});

    KvEditor::RespawnPlacedCharacters(Level());
    ASSERT_TRUE(Alive(destroyed)) << "destroyed by the game, its placement still active";
    EXPECT_EQ(KvCharacter::GetPosition(destroyed->placement.spawned), (KvVector{Fx(40), Fx(63)}));
    ASSERT_TRUE(Alive(moved));
    for (KvCharacter* c : Characters()) {
        EXPECT_NE(KvCharacter::GetPosition(c), (KvVector{Fx(300), Fx(10)})) << "the moved one was destroyed";
    }
    EXPECT_EQ(KvCharacter::GetPosition(moved->placement.spawned), (KvVector{Fx(104), Fx(63)}));
    EXPECT_EQ(destroyed->placement.flags, P::kActive);
    EXPECT_TRUE(InActiveList(&destroyed->placement));
    EXPECT_TRUE(InActiveList(&moved->placement));
    i32 listed = 0;
    for (const P* p = Level()->activePlacements; p != nullptr; p = p->nextActive) {
        listed += p == &destroyed->placement ? 1 : 0;
    }
    EXPECT_EQ(listed, 1) << "in the active list once";

    // A placement the level made inactive loses its character and stays inactive.
    Deactivate(moved);
    const size_t before = Characters().size();
    KvEditor::RespawnPlacedCharacters(Level());
    EXPECT_EQ(Characters().size(), before - 1) << "its character goes, none comes";
    EXPECT_EQ(moved->placement.flags, 0u);
    EXPECT_EQ(moved->placement.spawned, nullptr);
    EXPECT_FALSE(InActiveList(&moved->placement));

    // Spawning disabled: the active one is deferred instead.
    SetSpawningEnabled(Level(), 0);
    KvEditor::RespawnPlacedCharacters(Level());
    EXPECT_EQ(destroyed->placement.flags, P::kActive | P::kDeferred);
    EXPECT_EQ(destroyed->placement.spawned, nullptr);
}

// ---- In the level's tile windows ----

// A painted block shows at once: the refill of layer 0 stamps it, as a
// single cell at its tile, on top of what the level has there.
TEST_F(EditorPlacementTest, APaintedBlockIsStampedIntoTheWindowAtOnce) {
    Start(2);
    KvEditor::AddPlacedBlock(Level(), 64, 72, 1);
    EXPECT_EQ(TopBlockAt(0, 4, 4), &Level()->definition->blocks[1]);
    const KvTileEntry* entry = KvLevel::GetTileEntry(Level(), 0, 4, 4);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->block, &Level()->definition->blocks[1]);
    EXPECT_EQ(entry->tileIndex, 0);
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 5, 4)->count, 0u) << "one cell only";
    KvEditor::RemovePlacedBlocksAt(Level(), 64, 64);
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 4, 4)->count, 0u) << "erased from the window too";
}

// After a level change the first fill stamps the node with the new level's
// block of its index into every layer; a level without that block gets nothing.
TEST_F(EditorPlacementTest, APlacedBlockIsStampedIntoEveryLayerOfTheNextLevel) {
    Start(2);
    KvEditor::AddPlacedBlock(Level(), 32, 48, 1);
    ChangeLevel(TwoLayers(3));
    const KvBlock* block = &Level()->definition->blocks[1];
    EXPECT_EQ(TopBlockAt(0, 2, 3), block);
    EXPECT_EQ(TopBlockAt(1, 2, 3), block);
    const KvTileEntry* entry = KvLevel::GetTileEntry(Level(), 0, 2, 3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->block, block);
    EXPECT_EQ(TopBlockAt(0, 0, 0), &Level()->definition->blocks[0]) << "the level's own block";

    ChangeLevel(TwoLayers(1));
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 2, 3)->count, 0u);
    EXPECT_EQ(KvLevel::CellAt(Level(), 1, 2, 3)->count, 0u);
    EXPECT_EQ(BlockCount(), 1) << "the node is kept for a level that has the block";
}

// A placed block outside the window is stamped when a window move exposes
// its tile, on the layer that moves, and cleared when its cell is reused.
TEST_F(EditorPlacementTest, AWindowMoveStampsThePlacedBlocksOfTheExposedStrip) {
    LevelBuilder level = TwoLayers(1);
    level.AddInst(0, 150, 0);
    StartWith(level);
    KvEditor::AddPlacedBlock(Level(), 100 * 16, 48, 0);
    const i32 columns = Level()->windowColumns;
    ASSERT_LT(Level()->originX[0] + columns - 1, 100) << "the tile lies beyond the first window";
    // The ring cell of tile (100, 3) is that of (100 - columns, 3) too: empty.
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 100, 3)->count, 0u);

    KvLevel::RecenterWindow(Level(), 1, 90 * 16, 0);
    ASSERT_LE(Level()->originX[1], 100);
    EXPECT_EQ(TopBlockAt(1, 100, 3), &Level()->definition->blocks[0]);
    EXPECT_EQ(KvLevel::CellAt(Level(), 0, 100, 3)->count, 0u) << "layer 0 has not moved";

    // A small step that exposes a strip without the tile leaves it stamped once.
    KvLevel::RecenterWindow(Level(), 1, 94 * 16, 0);
    EXPECT_EQ(KvLevel::CellAt(Level(), 1, 100, 3)->count, 1u);
    // Back home: the ring cell now belongs to tile (100 - columns, 3) again.
    KvLevel::RecenterWindow(Level(), 1, 0, 0);
    EXPECT_EQ(KvLevel::CellAt(Level(), 1, 100 - columns, 3)->count, 0u);
}

// A level change keeps the placed characters: the reset makes each a fresh
// placement, so the next level's first fill activates and spawns it again.
TEST_F(EditorPlacementTest, APlacedCharacterSpawnsAgainAfterALevelChange) {
    Start();
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    KvPlacedCharacter* node = L::characterHead;
    ASSERT_TRUE(Alive(node));
    ChangeLevel(TwoLayers(1));
    ASSERT_EQ(CharacterCount(), 1);
    EXPECT_EQ(node->placement.flags & (P::kActive | P::kDeferred), P::kActive);
    EXPECT_TRUE(InActiveList(&node->placement));
    ASSERT_TRUE(Alive(node)) << "spawned in the new level";
    EXPECT_EQ(KvCharacter::GetPosition(node->placement.spawned), (KvVector{Fx(40), Fx(63)}));
    i32 listed = 0;
    for (const P* p = Level()->activePlacements; p != nullptr; p = p->nextActive) {
        listed += p == &node->placement ? 1 : 0;
    }
    EXPECT_EQ(listed, 1);
}

// The level's own placements lie at any byte address inside its block; the
// editor unlinks its nodes from an active list that passes through them.
TEST_F(EditorPlacementTest, APlacedCharacterIsUnlinkedBehindTheLevelsOwnPlacements) {
    LevelBuilder level = TwoLayers(1);
    level.AddInst(0, 150, 0);
    kvlevel::BuilderPlacement far;
    far.typeUid = kSnorv;
    far.x = 100 * 16;
    far.y = 32;
    level.placements.push_back(far);
    StartWith(level);
    KvEditor::AddPlacedCharacter(Level(), 32, 48, 8, 15, u"snorv");
    KvEditor::AddPlacedCharacter(Level(), 96, 48, 8, 15, u"snorv");
    // The level's far placement becomes active in front of both nodes.
    KvLevel::RecenterWindow(Level(), 0, 90 * 16, 0);
    P* own = &Level()->definition->placements[0];
    ASSERT_EQ(Level()->activePlacements, own);
    ASSERT_NE(reinterpret_cast<uintptr_t>(own) % alignof(P*), 0u) << "the fixture keeps it unaligned";

    KvPlacedCharacter* second = L::characterTail;
    KvEditor::RemovePlacedCharactersAt(Level(), 40, 55);
    ASSERT_EQ(CharacterCount(), 1);
    EXPECT_EQ(L::characterHead, second);
    EXPECT_EQ(Level()->activePlacements, own);
    EXPECT_TRUE(InActiveList(&second->placement));
    KvEditor::RespawnPlacedCharacters(Level());
    EXPECT_TRUE(InActiveList(own));
    EXPECT_TRUE(InActiveList(&second->placement));
    EXPECT_TRUE(Alive(second));
}

}
}
