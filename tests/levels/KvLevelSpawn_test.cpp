// Spawning and despawning of a level's placements by their types' spawn
// policies, around a 320 x 240 view with 16-pixel tiles: the streaming
// window reaches one screen beyond the view on every side.

#include "characters/KvCharacterFixture.h"

#include "tweak/KvEditorPlacement.h"

namespace kvchar {
namespace {

using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;
using P = KvCharacterInst;

constexpr u32 kLoads = 11;
constexpr u32 kArea = 12;
constexpr u32 kView = 13;
constexpr u32 kNever = 14;

class LevelSpawnTest : public CharacterTest {
protected:
    // The placements, in order, on layer 0 of a level with one layer "base".
    void TearDown() override {
        KvEditorPlacements::characterHead = nullptr;
        KvEditorPlacements::characterTail = nullptr;
        CharacterTest::TearDown();
    }
    void Start(const std::vector<std::pair<u32, std::pair<i32, i32>>>& placements) {
        const std::pair<u32, const char*> policies[] = {
            {kLoads, "Level Loads"}, {kArea, "Enter Player Area"}, {kView, "Enter Player View"}, {kNever, "Never"}};
        for (const auto& p : policies) {
            CharacterTypeBuilder t;
            t.name = p.second;
            t.spawnPolicy = p.second;
            AddType(p.first, t);
        }
        StartGame();
        LevelBuilder level;
        for (const auto& p : placements) {
            BuilderPlacement placement;
            placement.typeUid = p.first;
            placement.x = p.second.first;
            placement.y = p.second.second;
            level.placements.push_back(placement);
        }
        // Every type loads with the level, placed or not.
        StartLevel(level, {kLoads, kArea, kView, kNever});
        // The preload placements follow the test's own; they are no part of it.
        for (i32 i = static_cast<i32>(placements.size()); i < Level()->definition->placementCount; ++i) {
            KvCharacter* c = Level()->definition->placements[i].spawned;
            if (c != nullptr) c->destroyed = 1;
        }
        Frame();
    }
    P& Placement(i32 i) const { return Level()->definition->placements[i]; }
    bool Alive(i32 i) const {
        const KvCharacter* c = Placement(i).spawned;
        return c != nullptr && c->destroyed == 0;
    }
    u32 Bits(i32 i) const { return Placement(i).flags & (P::kActive | P::kInView | P::kDeferred); }
    // The view of layer "base" moved, then one level update.
    void ViewAt(i32 x, i32 y) {
        SetViewportPosition(Level(), {Fx(x), Fx(y)}, u"", 0);
        LevelFrame();
    }
};

TEST_F(LevelSpawnTest, EachPolicyAtLevelStart) {
    Start({{kLoads, {5000, 3000}}, {kArea, {600, 100}}, {kArea, {700, 100}}, {kView, {400, 100}},
           {kView, {100, 100}}, {kNever, {100, 100}}});
    const struct {
        const char* what;
        bool alive;
        u32 bits;
    } cases[] = {
        {"Level Loads far away", true, P::kActive},
        {"Enter Player Area in the window, not in view", true, P::kActive},
        {"Enter Player Area beyond the window", false, 0},
        {"Enter Player View in the window, not in view", false, P::kActive},
        {"Enter Player View in view", true, P::kActive | P::kInView},
        {"Never", false, 0},
    };
    for (i32 i = 0; i < 6; ++i) {
        EXPECT_EQ(Alive(i), cases[i].alive) << cases[i].what;
        EXPECT_EQ(Bits(i), cases[i].bits) << cases[i].what;
    }
    // Far away from everything: only the Level Loads placement stays active.
    ViewAt(4000, 0);
    EXPECT_EQ(Bits(0), P::kActive);
    for (i32 i = 1; i < 6; ++i) EXPECT_EQ(Bits(i), 0u) << i;
    EXPECT_TRUE(Alive(1)) << "the character outlives its placement's activity";
    EXPECT_TRUE(Alive(4));
}

TEST_F(LevelSpawnTest, EnterPlayerAreaSpawnsWhenItsTileEntersTheWindow) {
    Start({{kArea, {700, 100}}});
    ViewAt(100, 0);
    EXPECT_TRUE(Alive(0)) << "tile 43 is inside the window of a view at 100, well out of the view";
    const KvCharacter* c = Placement(0).spawned;
    EXPECT_EQ(KvCharacter::GetPosition(c), (KvVector{Fx(700), Fx(100)}));
    EXPECT_EQ(c->id, Placement(0).instanceId);
}

// Its box is 392..407: in a view at 200, out of one at 420.
TEST_F(LevelSpawnTest, EnterPlayerViewSpawnsAgainOnlyAfterLeavingTheView) {
    Start({{kView, {400, 100}}});
    EXPECT_FALSE(Alive(0));
    ViewAt(200, 0);
    ASSERT_TRUE(Alive(0));
    EXPECT_EQ(Bits(0), P::kActive | P::kInView);
    Placement(0).spawned->destroyed = 1;
    Frame();
    ViewAt(201, 0);
    EXPECT_FALSE(Alive(0)) << "still in view since it spawned";
    ViewAt(420, 0);
    EXPECT_FALSE(Alive(0));
    EXPECT_EQ(Bits(0), P::kActive) << "out of view, still in the window";
    ViewAt(200, 0);
    EXPECT_TRUE(Alive(0)) << "back in view";
}

TEST_F(LevelSpawnTest, DisabledSpawningDefersUntilItIsEnabled) {
    Start({{kArea, {700, 100}}, {kView, {400, 100}}});
    SetSpawningEnabled(Level(), 0);
    ViewAt(200, 0);
    EXPECT_FALSE(Alive(0));
    EXPECT_FALSE(Alive(1));
    EXPECT_EQ(Bits(0), P::kActive | P::kDeferred);
    EXPECT_EQ(Bits(1), P::kActive | P::kInView | P::kDeferred);
    // Out of view again: the view check forgets the deferred spawn of the view placement.
    ViewAt(420, 0);
    EXPECT_EQ(Bits(1), P::kActive);
    SetSpawningEnabled(Level(), 1);
    EXPECT_TRUE(Alive(0)) << "spawned at once, out of view";
    EXPECT_FALSE(Alive(1));
    EXPECT_EQ(Bits(0), P::kActive);
    SetSpawningEnabled(Level(), 1);
    EXPECT_EQ(Characters().size(), 1u) << "enabling twice spawns nothing more";
}

// A placement whose character is destroyed but not yet reaped spawns a new
// one; the reap of the old one leaves the new one with the placement.
TEST_F(LevelSpawnTest, ARespawnBeforeTheReapKeepsTheNewCharacter) {
    Start({{kArea, {100, 100}}});
    KvCharacter* old = Placement(0).spawned;
    ASSERT_NE(old, nullptr);
    old->destroyed = 1;
    KvCharacterManager::SpawnForPlacement(Manager(), &Placement(0));
    KvCharacter* fresh = Placement(0).spawned;
    EXPECT_NE(fresh, old);
    KvCharacterManager::SpawnForPlacement(Manager(), &Placement(0));
    EXPECT_EQ(Placement(0).spawned, fresh) << "a live character is not spawned again";
    Frame();
    EXPECT_EQ(Placement(0).spawned, fresh);
    EXPECT_EQ(Characters(), std::vector<KvCharacter*>{fresh});
}

// The editor's placed characters spawn like the level's own placements,
// whatever their layer.
TEST_F(LevelSpawnTest, PlacedCharactersSpawnLikeTheLevelsOwn) {
    KvPlacedCharacter near = {};
    near.placement.typeUid = kArea;
    near.placement.x = 600;
    near.placement.y = 100;
    KvPlacedCharacter far = near;
    far.placement.x = 700;
    far.placement.layer = 3;
    near.next = &far;
    KvEditorPlacements::characterHead = &near;
    KvEditorPlacements::characterTail = &far;
    Start({});
    ASSERT_NE(near.placement.spawned, nullptr) << "in the first window fill";
    EXPECT_EQ(KvCharacter::GetPosition(near.placement.spawned), (KvVector{Fx(600), Fx(100)}));
    EXPECT_EQ(far.placement.spawned, nullptr);
    ViewAt(100, 0);
    EXPECT_NE(far.placement.spawned, nullptr) << "by the window's move";
    ViewAt(4000, 0);
    EXPECT_EQ(near.placement.flags & P::kActive, 0u) << "despawned with the others";
}

}
}
