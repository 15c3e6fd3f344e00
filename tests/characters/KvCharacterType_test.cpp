// Character types: the table, loading with the level, resolving, the
// lookups, preloading what scripts name, unloading and the packed form.

#include "characters/KvCharacterFixture.h"

#include "tables/KvDataTables.h"

#include "KvPacker.h"
#include "core/KvString.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureTable.h"
#include "script/runtime/KvScriptDef.h"

#include <climits>

namespace kvchar {
namespace {

using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;

// Builds small games from XML made in memory and checks how character types go from table entries
// to loaded, resolved definitions and back. AddType and AddScript describe the game, StartGame
// builds the table without loading a type, and StartLevel or StartEmpty loads the types a level
// needs together with their scripts, textures and tags. The tests then read the resolved
// definition through TypeOf, and several unload again to compare heap bytes and reference counts
// with those from before. Anything a test adds to the game has to be in place before the start
// call.
class CharacterTypeTest : public CharacterTest {
protected:
    // Gives null both for a uid the table lacks and for a listed type that is not loaded, so a
    // null result alone does not tell the two apart.
    KvCharacterType* TypeOf(u32 uid) {
        const KvCharacterTypeEntry* entry = FindCharacterTypeEntry(uid);
        return entry != nullptr ? entry->type : nullptr;
    }
    // Looks the uid up in the graphics texture table. Null means that no entry has the uid or that
    // its entry holds no resource, which is how a test sees that a texture was freed.
    KvGraphicsResource* Texture(u32 uid) {
        KvGraphics* graphics = TheApp()->graphics;
        for (i32 i = 0; i < graphics->textureCount; ++i) {
            if (graphics->textureTable[i].uid == uid) return graphics->textureTable[i].resource;
        }
        return nullptr;
    }
};

// The types are added as 20, 7, 9, and the table keeps that order instead of sorting by uid: entry
// 1 is 7. Types 20 and 9 share the name "hero", so the name lookup has two candidates and must
// return index 0.
TEST_F(CharacterTypeTest, TheTableListsTheTypesAndLoadsNothing) {
    CharacterTypeBuilder a;
    a.name = "hero";
    CharacterTypeBuilder b;
    b.name = "coin";
    AddType(20, a);
    AddType(7, b);
    AddType(9, a);
    StartGame();
    ASSERT_EQ(kvCharacterTypes.count, 3);
    EXPECT_EQ(kvCharacterTypes.entries[1].uid, 7u);
    EXPECT_EQ(Narrow(KvCharacterTypeTable::Name(&kvCharacterTypes.entries[1])), "coin");
    EXPECT_EQ(Narrow(KvCharacterTypeTable::File(&kvCharacterTypes.entries[1])), ".\\characters\\7.xml");
    EXPECT_EQ(kvCharacterTypes.entries[1].nameHash, NameHash(u"coin"));
    EXPECT_EQ(CountLoadedCharacterTypes(), 0);
    // The first of two equal names; exact comparison.
    EXPECT_EQ(FindCharacterTypeIndex(u"hero"), 0);
    EXPECT_EQ(FindCharacterTypeIndex(u"Hero"), -1);
    EXPECT_EQ(FindCharacterTypeByName(u"coin"), nullptr) << "not loaded";
    // A type that is listed but not loaded reports Never, whatever policy its XML names.
    EXPECT_EQ(GetCharacterTypeSpawnPolicy(7), KvSpawnPolicy::Never);
    EXPECT_EQ(EnsureCharacterTypeLoaded(5), nullptr);
    // The log is read once, at the end, so it also shows that the failed name lookups above it
    // wrote nothing; the unlisted uid 5 alone is reported.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"EROR:Character type 5 is not in the game's character list"}));
}

// The level loads its placements' types: their tags join the level's tag
// table, their textures and scripts get one reference each, and the
// runtime values their kinds.
TEST_F(CharacterTypeTest, ALevelLoadsAndResolvesItsPlacementsTypes) {
    AddScript(30, ScriptXml("walker", {}, {State(1, "walk", true, {})},
                            {Handler("h", true, {}, {"wall"}, "me.velocity.x = 0.0;")}));
    CharacterTypeBuilder walker;
    walker.name = "walker";
    walker.textures = {1, 2};
    walker.scriptUid = 30;
    walker.spawnPolicy = "Enter Player View";
    // "Velocity" is a known value name and resolves to a kind of its own, while "Bogus" stays in
    // the list with kind 0.
    walker.values = {{"Velocity", "1.0, 0.0"}, {"Bogus", "1"}};
    walker.TagAllBounds({"enemy", "solid"});
    // This second cell instance names a cell the type does not define, for the CellOf check below.
    walker.animations[0].insts.push_back(CellInstSpec{"unknown"});
    AddType(11, walker);
    // Type 12 is listed but neither placed nor named by a script, so the count of loaded types
    // must stay at 1.
    AddType(12, CharacterTypeBuilder{});
    StartGame();
    LevelBuilder level;
    level.AddFilledBlock(1, 1, 0, 0, {"solid"});
    level.AddInst(0, 0, 0);
    BuilderPlacement p;
    p.typeUid = 11;
    // Far outside the view: with the "Enter Player View" policy the type loads but spawns no
    // instance, so firstInstance stays null.
    p.x = 100000;
    level.placements = {p, p};
    // Taken after StartGame, so the table's own memory is part of the baseline and only what the
    // level load adds has to be given back.
    const u32 charactersBefore = KvHeap::BytesInUse(&pool, KvAllocTag::Characters);
    StartLevel(level);
    EXPECT_EQ(CountLoadedCharacterTypes(), 1);
    const KvCharacterType* type = TypeOf(11);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(GetCharacterTypeSpawnPolicy(11), KvSpawnPolicy::EnterPlayerView);
    EXPECT_EQ(FindCharacterTypeByName(u"walker"), type);
    const KvCharacterDef* def = type->def;
    // Block tags first, then the types' and the scripts' in loading order, then "mouse".
    const KvBound& bound = def->animations[0].cellInsts[0].bounds[0];
    EXPECT_EQ(Narrow(KvLevel::CollisionTagName(Level(), bound.tags[0])), "enemy");
    EXPECT_EQ(bound.tags[1], 0u) << "\"solid\" shares the block's id";
    // A tag value is not a running index. Three names come before "wall", yet its value is 18,
    // which equals three times five letters plus a terminator.
    EXPECT_EQ(type->script->definition->handlers[0].tags[0], 18u) << "\"wall\" after \"solid\", \"mouse\" and \"enemy\"";
    EXPECT_EQ(def->runtimeValues[0].kind, 5u);
    EXPECT_EQ(def->runtimeValues[1].kind, 0u);
    EXPECT_EQ(KvCharacterDef::CellOf(&def->animations[0].cellInsts[0]), &def->cells[0]);
    EXPECT_EQ(KvCharacterDef::CellOf(&def->animations[0].cellInsts[1]), nullptr) << "an unknown cell is none";
    EXPECT_EQ(def->textures[1].resource, Texture(2));
    EXPECT_EQ(Texture(1)->referenceCount, 2) << "the level's and the type's";
    EXPECT_EQ(Texture(2)->referenceCount, 1);
    EXPECT_EQ(type->script->refCount, 1);
    EXPECT_EQ(type->firstInstance, nullptr) << "nothing in view spawned";
    EXPECT_GT(KvHeap::BytesInUse(&pool, KvAllocTag::Characters), charactersBefore);

    // Unloading gives back every character byte and reference.
    UnloadAllCharacters();
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::Characters), charactersBefore);
    EXPECT_EQ(CountLoadedCharacterTypes(), 0);
    // The level is still loaded at this point and keeps its own reference to texture 1, so the
    // count drops from 2 to 1 and not to 0.
    EXPECT_EQ(Texture(1)->referenceCount, 1);
    EXPECT_EQ(Texture(2), nullptr) << "its last reference freed it";
    EXPECT_EQ(FindCompiledScript(&host, 30), nullptr);
}

// Loads and unloads the same type twice in one game. A script left over from the first round would
// show as a reference count above 1, as a script still found after unloading, or as bytes that do
// not return to the round's starting value.
TEST_F(CharacterTypeTest, EachLevelLoadCompilesTheScriptsAgain) {
    AddScript(30, ScriptXml("s", {Var(1, "n", "int", "", "4")}, {State(1, "idle", true, {})}));
    CharacterTypeBuilder t;
    t.scriptUid = 30;
    AddType(11, t);
    StartGame();
    for (i32 round = 0; round < 2; ++round) {
        const u32 before = KvHeap::BytesInUse(&pool, KvAllocTag::Characters);
        StartLevel(LevelBuilder{}, {11});
        const KvScript* script = FindCompiledScript(&host, 30);
        ASSERT_NE(script, nullptr) << "round " << round;
        EXPECT_EQ(script->refCount, 1);
        KvCharacter* c = Spawn(11, 0, 0);
        EXPECT_EQ(IntProperty(c, u"n"), 4);
        // The characters go first, while the level they belong to still exists; then the level is
        // unloaded and reset for the next round.
        UnloadAllCharacters();
        KvLevel::Unload(Level());
        KvLevel::Reset(Level());
        EXPECT_EQ(FindCompiledScript(&host, 30), nullptr) << "round " << round;
        EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::Characters), before) << "round " << round;
    }
    EXPECT_TRUE(TakeFatal().empty());
}

// A names B in a CreateCharacter call, B names C and an unknown name, A
// depends on D: all four load; E, named by nobody, does not.
TEST_F(CharacterTypeTest, PreloadingFollowsTheScriptsRoundByRound) {
    // The last argument lists the script's dependencies by uid, so {4} is D. The CreateCharacter
    // names sit in event code that this test does not run itself: preloading has to find them in
    // the script. Starting from A alone, B and D follow from A, and C follows from B.
    AddScript(31, ScriptXml("a", {}, {State(1, "s", true, {Event("Think", "CreateCharacter(\"B\");")})}, {}, {}, {4}));
    AddScript(32, ScriptXml("b", {}, {State(1, "s", true, {Event("EnterState", "CreateCharacter(\"C\");\n"
                                                                              "CreateCharacter(\"Q\");")})}));
    const char* names[] = {"A", "B", "C", "D", "E"};
    for (u32 uid = 1; uid <= 5; ++uid) {
        CharacterTypeBuilder t;
        t.name = names[uid - 1];
        // Only A and B have scripts, 31 and 32; -1 leaves the others without one.
        t.scriptUid = uid == 1 ? 31 : uid == 2 ? 32 : -1;
        AddType(uid, t);
    }
    StartGame();
    StartLevel(LevelBuilder{}, {1});
    EXPECT_NE(TypeOf(2), nullptr);
    EXPECT_NE(TypeOf(3), nullptr);
    EXPECT_NE(TypeOf(4), nullptr) << "a dependency";
    EXPECT_EQ(TypeOf(5), nullptr);
    const std::vector<std::string> log = TakeLog();
    ASSERT_FALSE(log.empty());
    // The unknown name may be reported more than once, so the test asks for at least one line and
    // for each line to be this warning.
    for (const std::string& line : log) EXPECT_EQ(line, "WARN:Unknown character: 'Q'");
}

// Right and bottom are exclusive, position plus size. In "one" the first bound covers x -8 to 8
// and y -16 to 0, the second x -4 to 2 and y -20 to 10, which gives -8, 8, -20, 10. Index -1 takes
// in the whole type, where "far" pushes the right side to 40 + 1 = 41. An index past the end, like
// an animation without bounds, gives the inverted range INT_MAX to INT_MIN, which leaves the other
// side unchanged when merged by minimum and maximum.
TEST_F(CharacterTypeTest, AnimationBoundsAreTheUnionOfEveryBound) {
    CharacterTypeBuilder t;
    t.animations = {AnimationSpec{"one", 0, {CellInstSpec{"c", 15, -1, {BoundSpec{-8, -16, 16, 16}}},
                                             CellInstSpec{"c", 15, -1, {BoundSpec{-4, -20, 6, 30}}}}},
                    AnimationSpec{"none", 0, {CellInstSpec{"c", 15, -1, {}}}},
                    AnimationSpec{"far", 0, {CellInstSpec{"c", 15, -1, {BoundSpec{40, 2, 1, 1}}}}}};
    AddType(11, t);
    StartEmpty({11});
    const KvCharacterType* type = TypeOf(11);
    const struct {
        i32 animation;
        KvBoundsUnion bounds;
    } cases[] = {
        {0, {-8, 8, -20, 10}},
        {1, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}},
        {-1, {-8, 41, -20, 10}},
        {3, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}},
    };
    for (const auto& c : cases) {
        const KvBoundsUnion u = KvCharacterType::GetAnimationBounds(type, c.animation);
        EXPECT_EQ(u.left, c.bounds.left) << c.animation;
        EXPECT_EQ(u.right, c.bounds.right) << c.animation;
        EXPECT_EQ(u.top, c.bounds.top) << c.animation;
        EXPECT_EQ(u.bottom, c.bounds.bottom) << c.animation;
    }
}

// A placement's box comes from its initial animation: its own "Animation"
// override, else the type's value, else animation 0; an animation without
// bounds gives the point at the position.
TEST_F(CharacterTypeTest, PlacementBoxesFollowTheInitialAnimation) {
    CharacterTypeBuilder t;
    // The same name twice: the later value, "wide", is the one that counts.
    t.values = {{"Animation", "tall"}, {"Animation", "wide"}};
    t.animations = {AnimationSpec{"small", 0, {CellInstSpec{"c", 15, -1, {BoundSpec{0, 0, 2, 2}}}}},
                    AnimationSpec{"wide", 0, {CellInstSpec{"c", 15, -1, {BoundSpec{-10, 0, 20, 1}}}}},
                    AnimationSpec{"tall", 0, {CellInstSpec{"c", 15, -1, {BoundSpec{0, 0, 16, 32}}}}},
                    AnimationSpec{"empty", 0, {CellInstSpec{"c", 15, -1, {}}}}};
    AddType(11, t);
    StartGame();
    LevelBuilder level;
    const char* overrides[] = {nullptr, "tall", "nope", "empty"};
    for (const char* name : overrides) {
        BuilderPlacement p;
        p.typeUid = 11;
        p.x = 32;
        p.y = 448;
        if (name != nullptr) p.props = {{"Animation", name}};
        level.placements.push_back(p);
    }
    StartLevel(level);
    // These edges are inclusive, unlike those of GetAnimationBounds. For "wide" at x 32 the left
    // is 32 - 10 = 22 and the right 22 + 20 - 1 = 41; for "tall" the bottom is 448 + 32 - 1 = 479.
    // A placement naming an unknown animation gets animation 0 and does not fall back to the
    // type's "wide".
    const struct {
        i32 left, right, top, bottom;
    } boxes[] = {
        {22, 41, 448, 448},     // the type's last value, "wide"
        {32, 47, 448, 479},     // the placement's "tall"
        {32, 33, 448, 449},     // an unknown name: animation 0
        {32, 32, 448, 448},     // no bounds: the position's pixel
    };
    for (size_t i = 0; i < 4; ++i) {
        const KvCharacterInst& p = Level()->definition->placements[i];
        EXPECT_EQ(+p.boxLeft, boxes[i].left) << i;
        EXPECT_EQ(+p.boxRight, boxes[i].right) << i;
        EXPECT_EQ(+p.boxTop, boxes[i].top) << i;
        EXPECT_EQ(+p.boxBottom, boxes[i].bottom) << i;
    }
}

// Textures 2 and 3 both define swap set 5 with a "red" of a different colour, so the resolved
// colour tells which texture was used. The search follows the type's own texture list {1, 3, 2},
// not the uids, and therefore ends at texture 3. Set 6 exists in neither, which leaves index -1
// and a null name.
TEST_F(CharacterTypeTest, ASwapUidResolvesInTheFirstTextureThatHasIt) {
    swapTextures = {{2, {SwapSetSpec{5, u"shirt", 3, 0xFF00FF00u, {{u"red", 0xFFFF0000u}}}}},
                    {3, {SwapSetSpec{5, u"hat", 4, 0xFF0000FFu, {{u"red", 0xFF800000u}}}}}};
    CharacterTypeBuilder t;
    t.textures = {1, 3, 2};
    t.swaps = {{5, "red"}, {6, "red"}, {5, "<default>"}};
    AddType(11, t);
    StartEmpty({11});
    const KvCharacterDef* def = TypeOf(11)->def;
    EXPECT_EQ(+def->colorSwaps[0].textureIndex, 1) << "texture 3, the second of the list";
    EXPECT_EQ(Narrow(def->colorSwaps[0].swapName), "hat");
    EXPECT_EQ(def->colorSwaps[0].targetColour, 0xFF800000u);
    EXPECT_EQ(+def->colorSwaps[1].textureIndex, -1);
    EXPECT_EQ(def->colorSwaps[1].swapName, nullptr);
    EXPECT_EQ(def->colorSwaps[2].targetColour, 0xFF0000FFu) << "<default>: the set's default colour";
}

// The packer stores the loader's block; a packed game relocates it and
// resolves it to the same type.
TEST_F(CharacterTypeTest, APackedTypeLoadsLikeItsXml) {
    CharacterTypeBuilder t;
    t.name = "packed";
    t.values = {{"Thinking", "false"}};
    // The added cell and animation come after the builder's own first ones, so both are found at
    // index 1 below.
    t.cells.push_back(CellSpec{"d", {ChunkSpec{}, ChunkSpec{}}});
    t.animations.push_back(AnimationSpec{"b", -1, {CellInstSpec{"d", 7, -1, {BoundSpec{1, 2, 3, 4, {"x"}}}}}});
    AddType(11, t);
    StartGame();
    const KvPackResult packed = KvPacker::Pack(Wide(game->Root() + "/game.kvgame.xml").c_str(), 0, 0, 0);
    ASSERT_TRUE(packed.ok);
    for (const std::string& message : packed.messages) {
        EXPECT_EQ(message.find("character types"), std::string::npos) << message;
    }
    KvPackInfo info = {1, 0, 0, 0};
    const KvPackInfo* unpacked = TheApp()->packInfo;
    // Points the app at a pack description on this function's stack, so the old pointer has to be
    // put back before the test returns.
    TheApp()->packInfo = &info;
    TheApp()->packData = {packed.data.data(), static_cast<u32>(packed.data.size())};
    StartLevel(LevelBuilder{}, {11});
    const KvCharacterType* type = TypeOf(11);
    ASSERT_NE(type, nullptr);
    const KvCharacterDef* def = type->def;
    EXPECT_EQ(Narrow(KvCharacterType::Name(type)), "packed");
    ASSERT_EQ(+def->animationCount, 2);
    const KvCellInst& inst = def->animations[1].cellInsts[0];
    EXPECT_EQ(KvCharacterDef::CellOf(&inst), &def->cells[1]);
    EXPECT_EQ(+inst.duration, 7);
    EXPECT_EQ(Narrow(KvLevel::CollisionTagName(Level(), inst.bounds[0].tags[0])), "x");
    EXPECT_EQ(def->runtimeValues[0].kind, 13u);
    // The characters are unloaded while the pack is still installed, and only then is the previous
    // pack description restored.
    UnloadAllCharacters();
    TheApp()->packInfo = unpacked;
}

// The tables a loaded script names in its table queries and the tables
// among its dependencies load with the level; the others stay unloaded.
TEST_F(CharacterTypeTest, PreloadingLoadsTheTablesTheScriptsName) {
    const std::string table =
        "<table revision=\"1\"><fields count=\"1\"><f><name>n</name><type>int</type></f></fields>"
        "<records count=\"1\"><r><field_values count=\"1\"><v>3</v></field_values></r></records></table>";
    for (const char* name : {"named", "needed", "unused"}) game->WriteUtf16(std::string("tables\\") + name + ".xml", table);
    // The tables are listed as named, needed, unused, and BuildTable keeps that order, so they are
    // entries 0, 1 and 2. The script names the first in its query and the second through its
    // dependency uid 8.
    extraGameXml = "<tables count=\"3\"><t><name>named</name><file>.\\tables\\named.xml</file><uid>7</uid></t>"
                   "<t><name>needed</name><file>.\\tables\\needed.xml</file><uid>8</uid></t>"
                   "<t><name>unused</name><file>.\\tables\\unused.xml</file><uid>9</uid></t></tables>";
    AddScript(30, ScriptXml("reads", {}, {State(1, "s", true, {Event("Think", "TableQueryBegin(\"named\");")})}, {}, {},
                            {8}));
    CharacterTypeBuilder t;
    t.scriptUid = 30;
    AddType(11, t);
    StartGame();
    // A local table set, built from the game description and attached to the app before
    // StartLevel, because the preloading of that call is what fills its entries.
    KvDataTables tables = {};
    tables.fileSystem = &game->fs;
    KvDataTables::BuildTable(&tables, gameDef);
    TheApp()->dataTables = &tables;
    StartLevel(LevelBuilder{}, {11});
    EXPECT_NE(tables.entries[0].table, nullptr) << "named in a query";
    EXPECT_NE(tables.entries[1].table, nullptr) << "a dependency";
    EXPECT_EQ(tables.entries[2].table, nullptr);
    // Detached from the app first, so that nothing in the fixture's teardown reaches a table set
    // that has been shut down and has left scope.
    TheApp()->dataTables = nullptr;
    KvDataTables::UnloadAll(&tables);
    KvDataTables::Shutdown(&tables);
}

}
}
