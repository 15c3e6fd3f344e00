// The demo game's own character types and scripts (PelboClone/), run in
// play mode on a small level of the same layers and tags: they compile,
// run without a log line, stand on solid tiles, and the player runs,
// turns and jumps by the keys of the game description.

#include "characters/KvCharacterFixture.h"

#include "input/KvInputBuiltins.h"
#include "input/KvInputPlatform.h"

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
        for (const char* name : {"pelbo", "walker", "hopper", "viewporter"}) {
            game->WriteUtf16(std::string("characters\\") + name + ".kvchar.xml",
                             ReadDemoFile(std::string("characters/") + name + ".kvchar.xml"));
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

}
}
