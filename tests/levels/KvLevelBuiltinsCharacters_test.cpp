// The level built-ins that meet real characters: the collision tags of an
// area, the tiles' first and then the characters', through the dispatcher
// with both the levels' and the characters' bodies installed.

#include "levels/KvLevelBuiltins.h"

#include "characters/KvCharacterFixture.h"
#include "script/runtime/KvBuiltinCall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvchar::BuiltinCall;
using kvchar::CharacterTypeBuilder;
using kvchar::Fx;
using Id = KvBuiltinId;
using Strings = std::vector<std::string>;

// Runs the collision-tag built-ins where both tiles and a live character lie under the area, and
// checks which tags come back and in what order. The levels' hook is installed on top of the
// character fixture's setup, and the hook found there is put back before that fixture is torn
// down.
class LevelBuiltinsCharactersTest : public kvchar::CharacterTest {
protected:
    KvBuiltinHook previousHook = nullptr;

    void SetUp() override {
        CharacterTest::SetUp();
        previousHook = KvBuiltinHooks::Get(KvBuiltinOwner::Levels);
        KvLevelBuiltins::Install();
    }
    void TearDown() override {
        KvBuiltinHooks::Set(KvBuiltinOwner::Levels, previousHook);
        CharacterTest::TearDown();
    }
};

TEST_F(LevelBuiltinsCharactersTest, CollisionTagsListTheTilesFirstThenTheCharacters) {
    CharacterTypeBuilder a;
    a.name = "a";
    a.TagAllBounds({"ta"});
    AddType(11, a);
    StartGame();
    kvlevel::LevelBuilder level;
    level.layers = {"base", "front"};
    // Both blocks are placed over the same cells, one on each layer, so the tag returned tells
    // which layer was read.
    level.AddFilledBlock(2, 1, 0, 0, {"solid"});
    level.AddFilledBlock(2, 1, 0, 0, {"cloud"});
    level.AddInst(0, 0, 0, 0, 0);
    level.AddInst(1, 0, 0, 0, 1);
    StartLevel(level, {11});
    KvCharacter* me = Spawn(11, 8, 16);         // its bound covers 0..16 by 0..16
    // Drops what starting and spawning logged, so the last check covers the queries alone.
    TakeLog();
    auto tags = [me](KvBox area, Id id) { return BuiltinCall(id, me).Box(area).Run().ResultStrings(); };
    EXPECT_EQ(tags({Fx(0), Fx(0), Fx(32), Fx(16)}, Id::GetCollisionTags), (Strings{"solid", "ta"}))
        << "the character's tags after the tiles of me's layer";
    EXPECT_EQ(tags({Fx(0), Fx(0), Fx(32), Fx(16)}, Id::GetLevelCollisionTags), Strings{"solid"});
    // The character's bound ends at 16 and the area starts at 20, while the tiles reach 32.
    EXPECT_EQ(tags({Fx(20), Fx(0), Fx(32), Fx(16)}, Id::GetCollisionTags), Strings{"solid"})
        << "no character under the area";
    // The lambda holds the character's pointer, so the next queries see the new layer.
    me->layer = 1;
    EXPECT_EQ(tags({Fx(20), Fx(0), Fx(32), Fx(16)}, Id::GetCollisionTags), Strings{"cloud"});
    EXPECT_EQ(tags({Fx(100), Fx(100), Fx(120), Fx(120)}, Id::GetCollisionTags), Strings{});
    EXPECT_EQ(TakeLog(), Strings{});
}

}  // namespace
