// The demo game's own character types and scripts (PelboClone/), run in
// play mode on a small level of the same layers and tags: they compile,
// run without a log line, stand on solid tiles, and the player runs,
// turns and jumps by the keys of the game description.

#include "characters/KvCharacterFixture.h"

#include "input/KvInputBuiltins.h"
#include "input/KvInputPlatform.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace kvchar {
namespace {

using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;
using S = KvCharacterSlot;

constexpr KvFixed kDt60 = {0, 71582788};        // 1/60 s
constexpr u32 kPelbo = 10;
constexpr u32 kWalker = 11;
constexpr u32 kHopper = 12;
constexpr u32 kViewporter = 13;
constexpr u32 kBrick = 14;
constexpr u32 kCoinBlock = 15;
constexpr u32 kPowerBlock = 16;
constexpr u32 kSnorv = 17;
constexpr u32 kTarvik = 18;
constexpr u32 kRight = 39;
constexpr u32 kLeft = 37;
constexpr u32 kJump = 90;

bool held[256] = {};

bool KeyHeld(u32 key) {
    return key < 256 && held[key];
}
bool InFront(void*) {
    return true;
}
bool NoCursor(void*, i32*, i32*, i32*, i32*) {
    return false;
}
bool NotSwapped() {
    return false;
}
const KvInputPlatform kKeys = {KeyHeld, InFront, NoCursor, NotSwapped};

std::string ReadDemoFile(const std::string& relative) {
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/PelboClone/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DemoCharactersTest : public CharacterTest {
protected:
    void TearDown() override {
        if (inputMade) {
            KvInputBuiltins::Uninstall(&input);
            KvInput::Destroy(&input);
        }
        CharacterTest::TearDown();
    }

    // The demo's description without its sounds (the tests have no sound
    // manager), its types and scripts, and a level of 20 x 15 tiles: a
    // floor on row 12 of "base" and a wall of three tiles at column 12.
    void StartDemo(const std::vector<BuilderPlacement>& placements) {
        for (const char* name :
             {"pelbo", "walker", "hopper", "viewporter", "brick", "coinBlock", "powerBlock", "snorv", "tarvik"}) {
            game->WriteUtf16(std::string("characters\\") + name + ".kvchar.xml",
                             ReadDemoFile(std::string("characters/") + name + ".kvchar.xml"));
        }
        for (const char* name : {"pelbo", "walker", "hopper", "viewporter", "block"}) {
            game->WriteUtf16(std::string("scripts\\") + name + ".kvscript.xml",
                             ReadDemoFile(std::string("scripts/") + name + ".kvscript.xml"));
        }
        std::string description = ReadDemoFile("pelbo.kvgame.xml");
        ASSERT_FALSE(description.empty());
        description = std::regex_replace(description, std::regex("<sounds count=\"[0-9]+\">[^]*</sounds>"),
                                         "<sounds count=\"0\" />");
        game->WriteUtf16("game.kvgame.xml", description);
        ASSERT_NO_FATAL_FAILURE(StartHost());
        KvInput::Create(&input, gameDef);
        input.platform = &kKeys;
        KvInputBuiltins::Install(&input);
        inputMade = true;

        LevelBuilder level;
        level.layers = {"back", "base", "front"};
        level.textures = {1, 3};
        level.AddFilledBlock(1, 1, 0, 0);
        level.AddFilledBlock(20, 1, 0, 0, {"solid"});
        level.AddFilledBlock(1, 3, 0, 0, {"solid"});
        level.AddInst(0, 0, 0, 0, 0);
        level.AddInst(1, 0, 12, 0, 1);
        level.AddInst(2, 12, 9, 0, 1);
        level.placements = placements;
        StartLevel(level);
    }

    KvCharacter* First(u32 uid) const {
        const KvCharacterTypeEntry* entry = FindCharacterTypeEntry(uid);
        return entry != nullptr && entry->type != nullptr ? entry->type->firstInstance : nullptr;
    }

    // Frames of the main loop's order: input, characters, level.
    void Run(i32 frames) {
        for (i32 i = 0; i < frames; ++i) {
            KvInput::PollKeys(&input);
            Frame(kDt60);
            LevelFrame(kDt60);
        }
    }

    // The live characters of the type, left to right.
    std::vector<KvCharacter*> OfType(u32 uid) const {
        std::vector<KvCharacter*> found;
        for (KvCharacter* c : Characters()) {
            if (c->type->uid == uid) {
                found.push_back(c);
            }
        }
        std::sort(found.begin(), found.end(), [](const KvCharacter* a, const KvCharacter* b) {
            return FixedLess(KvCharacter::GetPosition(a).x, KvCharacter::GetPosition(b).x);
        });
        return found;
    }

    static BuilderPlacement At(u32 uid, i32 x, i32 y) {
        BuilderPlacement p;
        p.typeUid = uid;
        p.x = x;
        p.y = y;
        p.layer = 1;
        return p;
    }

    static std::string Animation(const KvCharacter* c) {
        const KvCharacterDef* def = c->type->def;
        std::string name;
        for (const char16_t* p = KvCharacterDef::String(def, def->animations[c->animation].name); *p != 0; ++p) {
            name += static_cast<char>(*p);
        }
        return name;
    }

    bool inputMade = false;
};

TEST_F(DemoCharactersTest, ThePlayerStandsRunsTurnsAndJumps) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kPelbo, 40, 180), At(kViewporter, 40, 180)});
    KvCharacter* pelbo = First(kPelbo);
    ASSERT_NE(pelbo, nullptr);
    ASSERT_NE(First(kViewporter), nullptr);
    Run(60);
    // The floor's top is y 192 and pelbo's bound reaches down to its position:
    // it rests at the safe position 192.5, or a little below it.
    EXPECT_EQ(KvCharacter::GetPosition(pelbo).y.whole, 192);
    EXPECT_EQ(KvCharacter::GetPosition(pelbo).x, Fx(40));
    EXPECT_EQ(Animation(pelbo), "idle");

    held[kRight] = true;
    Run(30);
    EXPECT_GT(KvCharacter::GetPosition(pelbo).x.whole, 50);
    EXPECT_EQ(KvCharacter::Int(pelbo, S::kMirror), 0);
    EXPECT_EQ(Animation(pelbo), "run");
    EXPECT_EQ(KvCharacter::GetPosition(pelbo).y.whole, 192);
    // On into the wall at x 192: its box ends 6 pixels right of its position,
    // exclusive, so the safe position is 186.5.
    Run(120);
    EXPECT_EQ(KvCharacter::GetPosition(pelbo).x.whole, 186);
    held[kRight] = false;

    held[kLeft] = true;
    Run(10);
    EXPECT_EQ(KvCharacter::Int(pelbo, S::kMirror), 1);
    EXPECT_LT(KvCharacter::GetPosition(pelbo).x.whole, 186);
    held[kLeft] = false;
    Run(60);

    held[kJump] = true;
    Run(10);
    EXPECT_LT(KvCharacter::GetPosition(pelbo).y.whole, 180) << "in the air";
    EXPECT_EQ(Animation(pelbo), "jump");
    held[kJump] = false;
    Run(120);
    EXPECT_EQ(KvCharacter::GetPosition(pelbo).y.whole, 192) << "landed again";
    EXPECT_EQ(Animation(pelbo), "idle");
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// A walker right of the wall walks left into it, turns and walks back.
TEST_F(DemoCharactersTest, AWalkerTurnsAtAWall) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kWalker, 240, 192)});
    KvCharacter* walker = First(kWalker);
    ASSERT_NE(walker, nullptr);
    Run(30);
    EXPECT_LT(KvCharacter::GetPosition(walker).x.whole, 240);
    EXPECT_EQ(KvCharacter::GetPosition(walker).y.whole, 192);
    Run(90);
    EXPECT_GT(FloatProperty(walker, u"direction").whole, 0) << "turned at the wall";
    EXPECT_EQ(KvCharacter::Int(walker, S::kMirror), 1);
    EXPECT_GT(KvCharacter::GetPosition(walker).x.whole, 215);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// A hopper in view waits a second, then hops towards the player, and lands.
TEST_F(DemoCharactersTest, AHopperHopsTowardsThePlayer) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kPelbo, 40, 180), At(kHopper, 150, 192)});
    KvCharacter* hopper = First(kHopper);
    ASSERT_NE(hopper, nullptr);
    Run(30);
    EXPECT_EQ(KvCharacter::GetPosition(hopper).y.whole, 192) << "waiting";
    EXPECT_EQ(KvCharacter::Int(hopper, S::kMirror), 0) << "facing left, where the player is";
    i32 highest = 192;
    for (i32 i = 0; i < 60; ++i) {
        Run(1);
        highest = std::min(highest, KvCharacter::GetPosition(hopper).y.whole);
    }
    EXPECT_LT(highest, 170) << "it hopped";
    Run(30);
    EXPECT_EQ(KvCharacter::GetPosition(hopper).y.whole, 192) << "and landed";
    EXPECT_LT(KvCharacter::GetPosition(hopper).x.whole, 150) << "to the left";
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// The player falling onto a walker bounces off it; the walker goes flat and
// is gone half a second later, when its last cell ends.
TEST_F(DemoCharactersTest, LandingOnAWalkerFlattensIt) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kPelbo, 100, 150), At(kWalker, 100, 192)});
    KvCharacter* pelbo = First(kPelbo);
    KvCharacter* walker = First(kWalker);
    ASSERT_NE(pelbo, nullptr);
    ASSERT_NE(walker, nullptr);
    KvCharacter::SetInt(walker, S::kThinking, 0);        // it stays where it is
    bool bounced = false;
    for (i32 i = 0; i < 40 && !bounced; ++i) {
        Run(1);
        bounced = FixedLess(KvCharacter::Vector(pelbo, S::kVelocity).y, FixedFromInt(-100));
    }
    EXPECT_TRUE(bounced);
    ASSERT_EQ(First(kWalker), walker);
    EXPECT_EQ(Animation(walker), "flat");
    EXPECT_EQ(KvCharacter::Int(walker, S::kTangible), 0);
    Run(40);
    EXPECT_EQ(First(kWalker), nullptr) << "destroyed by its animation's end";
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// The types the editor's palette paints: each loads with its script
// compiled (the brick has none), spawns where it is placed and, for the
// blocks, stays there: a block is drawn from its position, its top-left
// corner, and the enemies stand on their position, bottom centre.
TEST_F(DemoCharactersTest, ThePaletteTypesLoadAndSpawn) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kBrick, 32, 96), At(kCoinBlock, 64, 96), At(kPowerBlock, 96, 96), At(kSnorv, 136, 192),
               At(kTarvik, 168, 192)});
    struct Case {
        u32 uid;
        bool scripted;
        i32 chunkLeft, chunkTop;
    };
    for (const Case& c : {Case{kBrick, false, 0, 0}, Case{kCoinBlock, true, 0, 0}, Case{kPowerBlock, true, 0, 0},
                          Case{kSnorv, true, -8, -16}, Case{kTarvik, true, -8, -16}}) {
        SCOPED_TRACE(c.uid);
        KvCharacter* character = First(c.uid);
        ASSERT_NE(character, nullptr);
        EXPECT_EQ(character->type->script != nullptr, c.scripted);
        KvPixelBox chunks = {};
        ASSERT_TRUE(KvCharacter::GetCellChunkBounds(character, &chunks));
        EXPECT_EQ(chunks.left, c.chunkLeft);
        EXPECT_EQ(chunks.top, c.chunkTop);
        EXPECT_EQ(chunks.right - chunks.left, 16);
        EXPECT_EQ(chunks.bottom - chunks.top, 16);
    }
    Run(60);
    for (u32 uid : {kBrick, kCoinBlock, kPowerBlock}) {
        EXPECT_EQ(KvCharacter::GetPosition(First(uid)).y, Fx(96)) << uid << " hangs in the air";
    }
    EXPECT_EQ(KvCharacter::GetPosition(First(kSnorv)).y.whole, 192) << "on the floor";
    EXPECT_EQ(KvCharacter::GetPosition(First(kTarvik)).y.whole, 192) << "on the floor";
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// A level loads the types of its placements and what their scripts need:
// the player alone brings in every type the editor paints (it places them
// by name later, and a type that is not loaded neither spawns nor has bounds).
TEST_F(DemoCharactersTest, ThePlayerBringsThePaletteTypes) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kPelbo, 40, 180)});
    for (u32 uid : {kBrick, kCoinBlock, kPowerBlock, kSnorv, kTarvik}) {
        const KvCharacterTypeEntry* entry = FindCharacterTypeEntry(uid);
        ASSERT_NE(entry, nullptr) << uid;
        EXPECT_NE(entry->type, nullptr) << uid << " loaded";
    }
    EXPECT_EQ(First(kBrick), nullptr) << "loaded, not placed";
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// Three players fall onto the three blocks and stand on them; landing on
// top does not use a coin or power block up.
TEST_F(DemoCharactersTest, ThePlayerStandsOnABlock) {
    std::fill(std::begin(held), std::end(held), false);
    const u32 blocks[3] = {kBrick, kCoinBlock, kPowerBlock};
    StartDemo({At(kPelbo, 40, 100), At(kBrick, 32, 144), At(kPelbo, 104, 100), At(kCoinBlock, 96, 144),
               At(kPelbo, 168, 100), At(kPowerBlock, 160, 144)});
    Run(60);
    std::vector<KvCharacter*> players = OfType(kPelbo);
    ASSERT_EQ(players.size(), 3u);
    for (i32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(blocks[i]);
        // The block's top is y 144: the safe position is 144.5.
        EXPECT_EQ(KvCharacter::GetPosition(players[i]).y.whole, 144);
        EXPECT_EQ(Animation(First(blocks[i])), "shine");
    }
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// Three players jump from the floor into the blocks above them: their heads
// stop at the blocks' undersides, and the coin and power blocks show their
// used look.
TEST_F(DemoCharactersTest, JumpingIntoABlockFromBelow) {
    std::fill(std::begin(held), std::end(held), false);
    const u32 blocks[3] = {kBrick, kCoinBlock, kPowerBlock};
    const char* after[3] = {"shine", "used", "used"};
    // The blocks span y 144 to 160; pelbo's head is 15 pixels above its feet.
    StartDemo({At(kPelbo, 40, 180), At(kBrick, 32, 144), At(kPelbo, 104, 180), At(kCoinBlock, 96, 144),
               At(kPelbo, 168, 180), At(kPowerBlock, 160, 144)});
    Run(30);
    std::vector<KvCharacter*> players = OfType(kPelbo);
    ASSERT_EQ(players.size(), 3u);
    i32 highest[3] = {192, 192, 192};
    held[kJump] = true;
    for (i32 frame = 0; frame < 40; ++frame) {
        Run(1);
        for (i32 i = 0; i < 3; ++i) {
            highest[i] = std::min(highest[i], KvCharacter::GetPosition(players[i]).y.whole);
        }
    }
    held[kJump] = false;
    Run(60);
    for (i32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(blocks[i]);
        EXPECT_EQ(highest[i], 175) << "stopped by the block";
        EXPECT_EQ(KvCharacter::GetPosition(players[i]).y.whole, 192) << "back on the floor";
        EXPECT_EQ(Animation(First(blocks[i])), after[i]);
    }
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// snorv walks as a walker does: it turns at a brick standing on the floor.
TEST_F(DemoCharactersTest, ASnorvTurnsAtABrick) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kSnorv, 200, 192), At(kBrick, 160, 176)});
    KvCharacter* snorv = First(kSnorv);
    ASSERT_NE(snorv, nullptr);
    EXPECT_EQ(Animation(snorv), "walk");
    Run(90);
    EXPECT_GT(FloatProperty(snorv, u"direction").whole, 0) << "turned at the brick";
    EXPECT_EQ(KvCharacter::Int(snorv, S::kMirror), 1);
    // It never got into the brick, whose right side is x 176, 7 pixels left of its position.
    EXPECT_GT(KvCharacter::GetPosition(snorv).x.whole, 183);
    EXPECT_EQ(KvCharacter::GetPosition(snorv).y.whole, 192);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// tarvik hops towards the player as a hopper does, and lands.
TEST_F(DemoCharactersTest, ATarvikHopsTowardsThePlayer) {
    std::fill(std::begin(held), std::end(held), false);
    StartDemo({At(kPelbo, 40, 180), At(kTarvik, 150, 192)});
    KvCharacter* tarvik = First(kTarvik);
    ASSERT_NE(tarvik, nullptr);
    i32 highest = 192;
    for (i32 i = 0; i < 90; ++i) {
        Run(1);
        highest = std::min(highest, KvCharacter::GetPosition(tarvik).y.whole);
    }
    EXPECT_LT(highest, 170) << "it hopped";
    Run(30);
    EXPECT_EQ(KvCharacter::GetPosition(tarvik).y.whole, 192) << "and landed";
    EXPECT_LT(KvCharacter::GetPosition(tarvik).x.whole, 150) << "to the left";
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

}
}
