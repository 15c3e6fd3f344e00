// Level start in its order, the IDE handshake, unload giving every byte of
// the level's tag back, the level list's change requests, and loading by
// name from XML files and from a packed game.

#include "levels/KvLevel.h"

#include "core/KvString.h"
#include "gamedata/KvGameDef.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvTextureTable.h"
#include "ide/KvIdeLink.h"
#include "KvPackWriter.h"
#include "levels/KvLevelFixture.h"
#include "levels/KvLevelList.h"
#include "support/KvFakeIdePipe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kvlevel::BuilderPlacement;
using kvlevel::LevelBuilder;
using kvtest::Utf8;

// Checks a level's life from outside, by comparing the definition, the heap's byte counts, the
// pipe's messages and the draw trace with values worked out by hand. Most tests build a small
// level in memory and start it directly. The by-name fixture adds a level list and XML files in a
// temporary game, so its tests go from a name to a list entry, then to a file or packed resource,
// and on to a started level. The byte count of the level's tag shows what an unload or a failed
// load left behind.
class LevelStartTest : public kvlevel::LevelFixture {
protected:
    u32 LevelBytes() const { return KvHeap::BytesInUse(&pool, KvAllocTag::Level); }
    u32 GraphicsBytes() const { return KvHeap::BytesInUse(&pool, KvAllocTag::Graphics); }
};

// Its first block lies at tile (0, 0), so the start shifts nothing and the placement keeps its x
// of 32. The final 2 of the second block picks a texture by its number in the list {1, 2}, which
// is entry 1.
LevelBuilder SmallLevel() {
    LevelBuilder b;
    b.textures = {1, 2};
    b.layers = {"back", "base"};
    b.SetTransparent(1, 0);
    b.AddFilledBlock(2, 1, 0, 0, {"solid", "ground"});
    b.AddFilledBlock(1, 1, 1, 0, {"solid"}, 2);
    b.AddInst(0, 0, 0, 0, 1);
    b.AddInst(1, 3, 2, 0, 0);
    BuilderPlacement p;
    p.x = 32;
    p.y = 448;
    p.layer = 1;
    p.swaps = {{3, "gold"}};
    p.props = {{"Velocity", "1.0, 0.0"}};
    b.placements.push_back(p);
    return b;
}

TEST_F(LevelStartTest, StartResolvesTheBlockAndFreezesTheTags) {
    const LevelBuilder b = SmallLevel();
    Start(b);
    const KvLevelDef* def = level->definition;
    // Tags in block order, then "mouse"; equal names share an id.
    EXPECT_EQ(KvLevelDef::TagAt(def->blocks[0].tags, 0), 0u);
    // A tag's id is the offset of its name in the table, closing zero included: "solid" fills 0 to
    // 5, "ground" starts at 6, and its 7 units put "mouse" at 13.
    EXPECT_EQ(KvLevelDef::TagAt(def->blocks[0].tags, 1), 6u);
    EXPECT_EQ(KvLevelDef::TagAt(def->blocks[1].tags, 0), 0u);
    EXPECT_EQ(TheApp()->mouseTag->tagId, 13u);
    EXPECT_EQ(std::u16string(KvLevel::CollisionTagName(level, 13)), u"mouse");
    EXPECT_EQ(level->tagTableOpen, 0);
    // Even a name that is already in the table gets kNoTag once the table is closed.
    EXPECT_EQ(KvLevel::InternCollisionTag(level, u"solid"), KvLevel::kNoTag) << "the table is frozen";
    EXPECT_EQ(KvLevel::CollisionTagName(level, KvLevel::kNoTag), nullptr);
    // Tiles point at their level texture; instances at their block, with its size.
    const KvTile tile = def->blocks[1].tiles[0];
    // The definition stores pointers as 32-bit values, so the expected address is narrowed the
    // same way.
    EXPECT_EQ(tile.texture, static_cast<u32>(reinterpret_cast<uintptr_t>(&def->textures[1])));
    const KvBlockInst inst = def->blockInsts[0];
    EXPECT_EQ(inst.block, static_cast<u32>(reinterpret_cast<uintptr_t>(&def->blocks[0])));
    EXPECT_EQ(inst.width, 2);
    EXPECT_EQ(inst.height, 1);
    // Each level texture holds one reference; textures without swaps have no palette.
    ASSERT_NE(def->textures[0].resource, nullptr);
    EXPECT_EQ(def->textures[0].resource->referenceCount, 1);
    EXPECT_EQ(def->textures[0].palette, kNoPalette);
    // Layer windows are the view; the override's swap target is its text.
    EXPECT_EQ(+def->layers[1].windowW, 256);
    EXPECT_EQ(+def->layers[1].windowH, 240);
    EXPECT_EQ(+def->layers[1].windowX, 0);
    const KvColorSwapOverride swap = def->placements[0].colorSwaps[0];
    EXPECT_EQ(std::u16string(swap.targetText), u"gold");
    EXPECT_EQ(+def->placements[0].runtimeProps[0].kind, 5u) << "\"Velocity\" sets the velocity";
    // The placement's box is the pixel at its position while its type has no bounds.
    EXPECT_EQ(+def->placements[0].boxLeft, 32);
    EXPECT_EQ(+def->placements[0].boxRight, 32);
    // Screens and windows at 16-pixel tiles on a 256 x 240 view.
    EXPECT_EQ(level->screenColumns, 16);
    EXPECT_EQ(level->screenRows, 15);
    EXPECT_EQ(level->windowColumns, 48);
    EXPECT_EQ(level->windowRows, 45);
    EXPECT_EQ(level->originX[0], -16);
    EXPECT_EQ(level->originY[1], -15);
    EXPECT_EQ(level->viewHistoryPositions, nullptr) << "the host keeps no view history";
}

TEST_F(LevelStartTest, UnloadGivesBackEveryByteOfTheLevelsTag) {
    const LevelBuilder b = SmallLevel();
    kvlevel::InstallFakeTextures(TheApp()->graphics, b);
    // Taken once the fake textures are in, so that setting them up cannot blur the comparison.
    const u32 levelBefore = LevelBytes();
    // The second round starts a level that has been unloaded before, which shows leftovers that a
    // single round would hide.
    for (i32 round = 0; round < 2; ++round) {
        b.Start(level);
        // Column 31 - 16 = 15 becomes the window's first, right of this level's four columns, so
        // the tag query below has to look outside the window. Memory taken while moving, drawing
        // and looking up is thereby counted too.
        MoveTo(500, 300);
        KvLevel::DrawLayer(level, 1);
        KvTileTagSet set;
        KvLevel::CollectTagsInRect(level, 0, 0, 4000, 0, 4000, &set);
        EXPECT_GT(LevelBytes(), levelBefore);
        KvLevel::Unload(level);
        EXPECT_EQ(LevelBytes(), levelBefore) << "round " << round;
        EXPECT_EQ(level->definition, nullptr);
        EXPECT_EQ(level->tileCache, nullptr);
        EXPECT_EQ(level->cells, nullptr);
        EXPECT_EQ(level->tagNames, nullptr);
        // The last user gone, the texture table freed the level's textures.
        EXPECT_EQ(TheApp()->graphics->textureTable[0].resource, nullptr);
        KvLevel::Reset(level);
        // The unload took the textures with it, so the next start needs new ones.
        kvlevel::InstallFakeTextures(TheApp()->graphics, b);
    }
}

TEST_F(LevelStartTest, AStringPoolAtAnOddAddressIsReadThroughACopy) {
    // A 3 x 1 block has a one-byte bitmap: everything after it, the pool
    // included, starts at an odd address.
    LevelBuilder b;
    b.layers = {"base", "front"};
    b.AddFilledBlock(3, 1, 0, 0, {"solid"});
    b.AddInst(0, 0, 0, 0, 1);
    Start(b);
    // Checks the premise: at an even address the lookups below would prove nothing about the copy.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(level->definition->pool) & 1, 1u);
    ASSERT_NE(level->stringsCopy, nullptr);
    EXPECT_EQ(KvLevel::FindLayer(level, u"front"), 1);
    EXPECT_EQ(std::u16string(KvLevel::GetLayerName(level, 1)), u"front");
    EXPECT_EQ(std::u16string(KvLevel::CollisionTagName(level, 0)), u"solid");
}

// ---- The IDE handshake ----

TEST_F(LevelStartTest, TheHandshakeWaitsForTheGoAheadBetweenTheTagsAndTheWindows) {
    KvLevelTestApp::OpenIdeLink();
    // Both flags begin at the opposite of what is expected, so the test also fails if the message
    // never arrives.
    bool frozenAtMessage = false;
    bool windowsAtMessage = true;
    FakeIdePipe().onMessage = [&](const KvFakeIdeMessage& message) {
        if (message.type == static_cast<u32>(KvIdeMessage::LevelLoaded)) {
            frozenAtMessage = level->tagNames != nullptr;
            windowsAtMessage = level->cells != nullptr;
            // Sent from inside the callback, the go-ahead is there for the Start call that is
            // still running and waits for it.
            FakeIdePipe().Send(static_cast<u32>(KvIdeMessage::LevelGoAhead));
        }
    };
    Start(SmallLevel());
    EXPECT_EQ(FakeIdePipe().Types(), (std::vector<u32>{2}));
    EXPECT_TRUE(frozenAtMessage);
    EXPECT_FALSE(windowsAtMessage);
    EXPECT_EQ(TheApp()->ideLink->levelGoAhead, 1);
    EXPECT_EQ(TheApp()->ideLink->connectionClosed, 0);
    EXPECT_NE(level->cells, nullptr);
}

TEST_F(LevelStartTest, ABrokenPipeOrASilentIdeEndsTheWaitAsAClosedConnection) {
    const struct {
        const char* what;
        bool writesFail;
        bool breaksOnMessage;
    } cases[] = {
        {"the write fails", true, false},
        {"the pipe breaks after message 2", false, true},
        {"the IDE never answers", false, false},
    };
    // In each case no go-ahead comes, and the start must mark the connection closed and carry on
    // instead of hanging.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KvLevelTestApp::Reset(&renderer);
        // The pointer is fetched again because the app has just been reset.
        level = TheApp()->level;
        KvLevelTestApp::OpenIdeLink();
        FakeIdePipe().writesFail = c.writesFail;
        if (c.breaksOnMessage) {
            FakeIdePipe().onMessage = [](const KvFakeIdeMessage&) { FakeIdePipe().broken = true; };
        }
        Start(SmallLevel());
        EXPECT_EQ(TheApp()->ideLink->connectionClosed, 1);
        EXPECT_NE(level->tileCache, nullptr) << "the start went on";
        // The level goes first, since its unload gives texture references back to the table that
        // the next call frees.
        KvLevel::Unload(level);
        kvlevel::FreeFakeTextureTable(TheApp()->graphics);
    }
}

TEST_F(LevelStartTest, WithoutTheIdeLinkTheStartDoesNotWait) {
    Start(SmallLevel());
    EXPECT_TRUE(FakeIdePipe().fromEngine.empty());
    EXPECT_NE(level->tileCache, nullptr);
}

// ---- Level list, change requests and loading by name ----

// A game description holding only its levels list.
struct FakeGame {
    KvGameDef def{};
    std::vector<KvResourceRef> levels;
    std::u16string strings;

    // Returns an offset, not a pointer, because the string may move as it grows. "one" gets 0 and
    // the text after it 4, past the closing zero. Each byte becomes one unit, which is right for
    // ASCII only.
    u32 Add(const std::string& text) {
        const u32 offset = static_cast<u32>(strings.size());
        strings += std::u16string(text.begin(), text.end());
        strings.push_back(0);
        return offset;
    }
    void AddLevel(const std::string& name, const std::string& file, u32 uid) {
        const u32 n = Add(name);
        levels.push_back({n, Add(file), uid});
    }
    const KvGameDef* Def() {
        // The pointers are set here, after the adding is done; a later AddLevel may move either
        // buffer, and Def must then be called again.
        def.levelCount = static_cast<u32>(levels.size());
        def.levels = levels.data();
        def.strings = strings.data();
        return &def;
    }
};

class LevelByNameTest : public LevelStartTest {
protected:
    kvtest::TempGame game;
    FakeGame description;
    LevelBuilder one = SmallLevel();

    void SetUp() override {
        LevelStartTest::SetUp();
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
        TheApp()->fileSystem = &game.fs;
        // The second level differs by its red of 200, read back later as bgColor[1], and by one
        // instance less. It keeps the same textures, so one set of fakes serves both.
        LevelBuilder two = one;
        two.red = 200;
        two.insts.pop_back();
        game.WriteAnsi("levels/one.kvlevel.xml", one.Xml());
        game.WriteAnsi("levels/two.kvlevel.xml", two.Xml());
        game.WriteAnsi("levels/bad.kvlevel.xml", "<level revision=\"1\"><tile_size>12</tile_size></level>");
        description.AddLevel("one", ".\\levels\\one.kvlevel.xml", 5);
        description.AddLevel("two", ".\\levels\\two.kvlevel.xml", 9);
        description.AddLevel("bad", ".\\levels\\bad.kvlevel.xml", 11);
        // A second entry called "one", at index 3 and with the other file, shows that a lookup by
        // name stops at index 0.
        description.AddLevel("one", ".\\levels\\two.kvlevel.xml", 12);
        BuildLevelList(description.Def());
        kvlevel::InstallFakeTextures(TheApp()->graphics, one);
    }
    void TearDown() override {
        // Undoes SetUp from the level outwards: first the loaded level, then the list, and the
        // base fixture's app last.
        KvLevel::Unload(level);
        FreeLevelList();
        LevelStartTest::TearDown();
    }
};

TEST_F(LevelByNameTest, ChangeRequestsSetThePendingIndexAndAnUnknownNameCancels) {
    KvLevelTestApp::OpenIdeLink();
    EXPECT_EQ(ChangeToLevel(level, u"two"), 1);
    EXPECT_EQ(level->pendingLevelIndex, 1);
    EXPECT_EQ(ChangeToLevel(level, u"one"), 1);
    EXPECT_EQ(level->pendingLevelIndex, 0) << "the first entry of a name";
    // Only the case differs from an entry, and that is enough to make the name unknown.
    EXPECT_EQ(ChangeToLevel(level, u"Two"), 0);
    EXPECT_EQ(level->pendingLevelIndex, -1) << "an unknown name cancels the earlier request";
    EXPECT_EQ(KvLevelTestApp::LogLines(), (std::vector<std::string>{"EROR:Unknown level: 'Two'"}));
}

TEST_F(LevelByNameTest, LoadingByNameReadsTheEntrysFileAndStartsIt) {
    // Set beforehand so that the 0 checked below has to come from the load.
    TheApp()->mouseTag->usesMouse = 1;
    KvLevel::LoadLevelByName(level, u"two");
    ASSERT_TRUE(KvLevel::IsLoaded(level));
    EXPECT_EQ(std::u16string(level->currentLevelName), u"two");
    EXPECT_EQ(level->definition->bgColor[1], 200);
    EXPECT_EQ(TheApp()->mouseTag->usesMouse, 0u);
    EXPECT_NE(level->tileCache, nullptr);
    EXPECT_TRUE(KvLevelTestApp::FatalTexts().empty());
}

TEST_F(LevelByNameTest, AnUnknownNameLoadsNothing) {
    KvLevel::LoadLevelByName(level, u"three");
    EXPECT_FALSE(KvLevel::IsLoaded(level));
    EXPECT_EQ(level->currentLevelName, nullptr);
}

TEST_F(LevelByNameTest, ALevelThatCannotLoadRaisesTheFatalErrorAndHoldsNothing) {
    const u32 before = LevelBytes();
    KvLevel::LoadLevelByName(level, u"bad");
    EXPECT_FALSE(KvLevel::IsLoaded(level));
    EXPECT_EQ(TheApp()->fatalFlag, 1);
    EXPECT_EQ(KvLevelTestApp::FatalTexts(),
              (std::vector<std::u16string>{u"Bad tile_size 12 in level file '.\\levels\\bad.kvlevel.xml'"}));
    // Whatever was allocated before the tile size was refused has been given back.
    EXPECT_EQ(LevelBytes(), before);
    // The main loop's viewport call after the change finds no level.
    SetViewportPosition(level, KvVector{FixedFromInt(0), FixedFromInt(240)}, u"base", 0);
    KvLevel::Update(level, kFrameTime60);
}

TEST_F(LevelByNameTest, APackedLevelStartsLikeItsXml) {
    // The XML level's picture at a viewport...
    KvLevel::LoadLevelByName(level, u"one");
    MoveTo(0, 0);
    // Empties the trace so that it holds just the next two draws, in the same layer order as the
    // packed run.
    ClearDrawTrace();
    KvLevel::DrawLayer(level, 1);
    KvLevel::DrawLayer(level, 0);
    const std::vector<std::string> fromXml = DrawTrace();
    KvLevel::Unload(level);
    KvLevel::Reset(level);
    kvlevel::InstallFakeTextures(TheApp()->graphics, one);

    // ...and the same level from a pack: the loader's block, packed as is.
    KvLevelLoadContext context{};
    context.texture = [](void*, u32 uid) {
        KvGraphicsResource* resource = KvGraphics::AcquireTexture(TheApp()->graphics, uid);
        // Takes back the reference the acquire added, so the block carries the pointer without
        // owning it. The count is changed directly because a release of the last reference would
        // free the texture.
        resource->referenceCount -= 1;
        return resource;
    };
    KvLevelDef* block = nullptr;
    u32 size = 0;
    ASSERT_TRUE(LoadLevelXml(u".\\levels\\one.kvlevel.xml", &block, &game.fs, &context, &size));
    KvPackWriter writer;
    // 5 is the uid of the first "one" entry, which ties the packed block to that name.
    KvPackWriter::Add(&writer, KvResourceKind::Levels, 5, block, size);
    KvHeap::FreePtr(GeneralPool(), block);
    std::vector<u8> data;
    ASSERT_TRUE(KvPackWriter::BuildData(&writer, &data));
    KvPackInfo info = {1, 0, 0, 0};
    // From here the same by-name call reads the pack. Both members refer to locals, which must
    // outlive the load.
    TheApp()->packInfo = &info;
    TheApp()->packData = {data.data(), static_cast<u32>(data.size())};
    KvLevel::LoadLevelByName(level, u"one");
    ASSERT_TRUE(KvLevel::IsLoaded(level));
    EXPECT_EQ(level->definitionBytes, size);
    MoveTo(0, 0);
    ClearDrawTrace();
    KvLevel::DrawLayer(level, 1);
    KvLevel::DrawLayer(level, 0);
    EXPECT_EQ(DrawTrace(), fromXml);
}

void ReportToStderr(const char16_t* text) {
    // The text goes out before _Exit, which need not flush streams. Code 3 tells this ending from
    // a crash or a normal exit.
    std::fprintf(stderr, "pack failure: %s\n", Utf8(text).c_str());
    std::fflush(stderr);
    std::_Exit(3);
}

TEST_F(LevelByNameTest, ADamagedPackedLevelFailsAsADamagedStream) {
    // The pack itself is well formed; the damage is in the level block, which is all zero but for
    // a tile size of 12. Its uid 9 belongs to "two".
    std::vector<u8> block(200, 0);
    const i32 tileSize = 12;
    std::memcpy(block.data(), &tileSize, 4);
    KvPackWriter writer;
    KvPackWriter::Add(&writer, KvResourceKind::Levels, 9, block.data(), static_cast<u32>(block.size()));
    std::vector<u8> data;
    ASSERT_TRUE(KvPackWriter::BuildData(&writer, &data));
    KvPackInfo info = {1, 0, 0, 0};
    TheApp()->packInfo = &info;
    TheApp()->packData = {data.data(), static_cast<u32>(data.size())};
    // The statement runs in a child process, so the hook does not stay installed for other tests.
    // If the load returned, the check would fail.
    EXPECT_EXIT(
        {
            SetPackFailureHook(ReportToStderr);
            KvLevel::LoadLevelByName(level, u"two");
        },
        ::testing::ExitedWithCode(3), "pack failure: Failure uncompressing resource: 9");
}

}
