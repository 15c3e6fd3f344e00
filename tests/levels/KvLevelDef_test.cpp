// The level loader: XML against the directly built block, the tile-plane and
// bitmap rules, the defaults and clamps, every bad index of the XML skipped
// with a warning, the fatal load errors, relocation and the check of a
// block from outside.

#include "levels/KvLevelDef.h"

#include "core/KvHeap.h"
#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphicsResource.h"
#include "support/KvLevelBuilder.h"
#include "support/KvRecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using kvlevel::BuilderPlacement;
using kvlevel::BuilderTile;
using kvlevel::LevelBuilder;
using kvtest::Utf16;
using kvtest::Utf8;

// The block's bytes with every pointer written as its offset from the block.
std::vector<u8> Normalized(const KvLevelDef* def, u32 size) {
    // Two blocks at different addresses can only be compared byte by byte once their pointers are
    // made relative. The work is done on a copy, so the block itself stays usable and can still be
    // freed.
    const u8* base = reinterpret_cast<const u8*>(def);
    std::vector<u8> bytes(base, base + size);
    auto offsetAt = [&](size_t at) {
        u32 pointer;
        std::memcpy(&pointer, &bytes[at], 4);
        // Null becomes 0xFFFFFFFF rather than 0, because 0 would be the offset of the header
        // itself. A block at 0x1000 holding the pointer 0x1038 gives 0x38, which is 56, the first
        // byte after the header.
        const u32 offset = pointer == 0 ? 0xFFFFFFFFu : pointer - static_cast<u32>(reinterpret_cast<uintptr_t>(base));
        std::memcpy(&bytes[at], &offset, 4);
    };
    // These are the byte positions of the pointers in the 56-byte header. They are written out by
    // hand, so a change to the layout of KvLevelDef has to be repeated here, or raw addresses stay
    // in the bytes and equal blocks compare as different.
    for (size_t at : {16, 24, 32, 40, 48, 52}) {
        offsetAt(at);
    }
    // The start of the array is taken from the live block, because the copy's own pointer was
    // already turned into an offset above.
    const size_t blocks = reinterpret_cast<const u8*>(def->blocks) - base;
    for (i32 b = 0; b < def->blockCount; ++b) {
        // Each block record is 52 bytes long and has four pointers. The first one of block 1 lies
        // at blocks + 52 + 12, that is 64 bytes after the start of the array.
        for (size_t field : {12, 16, 32, 48}) {
            offsetAt(blocks + 52 * b + field);
        }
    }
    const size_t placements = reinterpret_cast<const u8*>(def->placements) - base;
    for (i32 i = 0; i < def->placementCount; ++i) {
        // Placement records are 84 bytes long. The pointers at 36 and 44 each follow an override
        // count, at 32 and 40, which the block check at the end damages.
        for (size_t field : {36, 44, 52}) {
            offsetAt(placements + 84 * i + field);
        }
    }
    return bytes;
}

// Empty when equal, else where the two blocks first differ.
std::string FirstDifference(const std::vector<u8>& a, const std::vector<u8>& b) {
    // Compares only the length both have, so a shorter vector is never read past its end. A
    // difference in length is reported only when all the shared bytes agree.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
        }
    }
    return a.size() == b.size() ? "" : "sizes differ";
}

// Pool offsets count 16-bit units, hence the doubling: offset 5 starts at byte 10. The offset must
// lead to a string that ends in a zero unit, since nothing else stops the loop. Each unit is cut
// to a char, which is enough for the ASCII names used here.
std::string PoolText(const KvLevelDef* def, u32 offset) {
    std::string out;
    for (const u8* p = def->pool + 2 * offset;; p += 2) {
        u16 unit;
        // Copying the two bytes avoids reading a 16-bit value through a byte pointer that may not
        // be aligned for it.
        std::memcpy(&unit, p, 2);
        if (unit == 0) {
            return out;
        }
        out.push_back(static_cast<char>(unit));
    }
}

// The fixture stands in for the game around the loader: Load writes the XML into a temporary game
// and calls LoadLevelXml, which comes back through Texture and Warn. A test sets textures and
// missingUids before it calls Load, and it frees the returned block itself, because TearDown
// expects an empty pool.
class LevelLoaderTest : public kvtest::PoolFixture {
protected:
    kvtest::TempGame game;
    LevelBuilder textures;          // whose transparency the fake textures report
    // One resource for each uid, kept across all loads of a test and released in TearDown.
    std::map<u32, KvGraphicsResource*> resources;
    std::vector<u32> missingUids;   // uids the game has no texture for
    std::vector<std::string> warnings;
    // Requests in the order they came in, including those for missing uids. Nothing clears the
    // list between loads.
    std::vector<u32> asked;
    // Both ways of the exchange: SetUp fills in the callbacks, and after a failed load the tests
    // read the message from its error field.
    KvLevelLoadContext context{};

    // A static function, because the loader takes a plain function pointer. The fixture comes back
    // as self, which is the value SetUp stored in context.context. The request is recorded before
    // the check for missing uids, so a refused uid shows up in asked too.
    static KvGraphicsResource* Texture(void* self, u32 uid) {
        LevelLoaderTest* test = static_cast<LevelLoaderTest*>(self);
        test->asked.push_back(uid);
        for (u32 missing : test->missingUids) {
            if (missing == uid) {
                return nullptr;
            }
        }
        // The reference points into the map, so the assignment below also stores the resource for
        // the next request. Missing uids have returned before this line and therefore get no map
        // entry that TearDown would have to release.
        KvGraphicsResource*& resource = test->resources[uid];
        if (resource == nullptr) {
            resource = kvlevel::MakeFakeTexture(test->textures, uid);
        }
        return resource;
    }
    // The text is converted and stored as a string of its own, so tests can look at it after the
    // load has ended.
    static void Warn(void* self, const char16_t* text) {
        static_cast<LevelLoaderTest*>(self)->warnings.push_back(Utf8(text));
    }

    void SetUp() override {
        PoolFixture::SetUp();
        // Keeps the converted XML inside the temporary game, which is where Load looks for the
        // cache file it removes.
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
        context.texture = Texture;
        context.warn = Warn;
        context.context = this;
    }
    void TearDown() override {
        for (auto& entry : resources) {
            // The data goes first, while the resource that refers to it still exists; only then is
            // the resource's own memory freed.
            KvGraphicsResource::ReleaseData(entry.second);
            KvHeap::FreePtr(GeneralPool(), entry.second);
        }
        resources.clear();
        // The order matters: the fake textures are gone by now and the pool still exists, so what
        // is left was leaked by the loader or is a block the test did not free.
        ExpectPoolEmpty();
        PoolFixture::TearDown();
    }

    // Loads the XML text as level.kvlevel.xml; null when the load fails.
    KvLevelDef* Load(const std::string& xml, u32* size = nullptr) {
        // The same name and revision each time: the cache of the last load must go.
        std::filesystem::remove(game.Native("intermediate/level.kvlevel.xmlbin"));
        game.WriteAnsi("level.kvlevel.xml", xml);
        KvLevelDef* def = nullptr;
        // The path is spelled with the leading dot and backslash, and the warnings and errors the
        // tests compare repeat it in just that form.
        const bool ok = LoadLevelXml(u".\\level.kvlevel.xml", &def, &game.fs, &context, size);
        // The return value and the pointer have to tell the same story: no block after a failure,
        // and no success without a block.
        EXPECT_EQ(ok, def != nullptr);
        // Checked after failed loads as well, so the error exits of the loader have to clean up
        // just like the normal one.
        ExpectHighEndEmpty();
        return def;
    }
    // Looks for a part of the text in all warnings collected so far, so a test can leave out the
    // file name prefix. A test that loads several levels has to clear warnings in between, or an
    // older line could match.
    bool Warned(const std::string& text) const {
        for (const std::string& line : warnings) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// A level with a bit of everything the loader lays out.
LevelBuilder RichLevel() {
    // The same description is used twice, once as XML for the loader and once built directly. A
    // feature that is left out here is therefore not covered by the byte comparison.
    LevelBuilder b;
    b.textures = {1, 2};
    b.layers = {"back", "base", "front"};
    b.red = 96;
    b.green = 160;
    b.blue = 255;
    b.songUid = 5;
    b.SetTransparent(1, 0);
    b.SetTransparent(2, 0);
    // Marks source cell (0, 1) of uid 2, which the last tile of frame 0 in the second block uses,
    // so that transparency is looked up in more than one texture.
    b.SetTransparent(0, 1, 2);
    b.AddFilledBlock(2, 1, 0, 0, {"solid"});                 // opaque ground
    {
        kvlevel::BuilderBlock block;
        block.width = 2;
        block.height = 2;
        block.frameRate = 15;
        block.tags = {"goal", "solid"};
        // Frame 0: a see-through, see-through, opaque stack on cell 0; frame 1 empty there.
        block.frames.push_back({{0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 0, 0, 1}, {1, 0, 1, 0, 2}, {1, 1, 0, 1, 0, 2}});
        // The last tile names uid 9, which is not among the level's textures. It is the source of
        // the single warning that the first test allows.
        block.frames.push_back({{1, 0, 0, 0}, {0, 1, 1, 0}, {1, 1, 3, 3, 0, 9}});
        b.blocks.push_back(block);
    }
    b.AddFilledBlock(3, 1, 1, 0, {});                        // see-through decoration, no tags
    // Together the four instances name each of the three blocks and each of the three layers, so a
    // mixed-up index shows in the comparison.
    b.AddInst(0, 0, 29, 0, 1);
    b.AddInst(1, 4, 27, 1, 1);
    b.AddInst(2, 1, 3, 2, 0);
    b.AddInst(0, 6, 29, 3, 2);
    BuilderPlacement player;
    player.typeUid = 10;
    player.x = 24;
    player.y = 464;
    player.layer = 1;
    player.tag = "player";
    player.props = {{"Velocity", "1.0, 2.0"}, {"Animation", "run"}};
    player.vars = {{3, "7"}};
    b.placements.push_back(player);
    BuilderPlacement coin;
    coin.typeUid = 12;
    coin.x = 40;
    coin.y = 440;
    // Both low bits are set and load without a warning, unlike the higher bits tried in the
    // bad-input cases.
    coin.flags = 3;
    coin.layer = 1;
    // The angle brackets have to survive the trip through the XML text and come out equal to the
    // directly built string.
    coin.swaps = {{4, "gold"}, {5, "<default>"}};
    b.placements.push_back(coin);
    // Has the same tag as the first placement, so the text is shared in the pool, but no props or
    // vars, which covers records with empty lists.
    BuilderPlacement second = player;
    second.props = {};
    second.vars = {};
    b.placements.push_back(second);
    return b;
}

TEST_F(LevelLoaderTest, XmlLoadsIntoTheBlockTheBuilderLaysOut) {
    const LevelBuilder level = RichLevel();
    // The loader learns about transparency only through the fake textures, so these must describe
    // the same level the builder lays out. Otherwise the tile flags and bitmaps would differ.
    textures = level;
    u32 size = 0;
    KvLevelDef* loaded = Load(level.Xml(), &size);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(warnings.size() == 1 && Warned("names texture 9"))
        << "only the tile of uid 9 warns: " << ::testing::PrintToString(warnings);
    u32 builtSize = 0;
    KvLevelDef* built = level.Build(&builtSize);
    ASSERT_EQ(size, builtSize);
    // Every byte counts, including any that no field uses, so loader and builder must agree on
    // those as well.
    EXPECT_EQ(FirstDifference(Normalized(loaded, size), Normalized(built, builtSize)), "");
    // Each uid is asked for once.
    EXPECT_EQ(asked, (std::vector<u32>{1, 2, 9}));
    KvHeap::FreePtr(GeneralPool(), built);
    KvHeap::FreePtr(GeneralPool(), loaded);
}

TEST_F(LevelLoaderTest, RelocationAfterACopyGivesTheSameOffsets) {
    const LevelBuilder level = RichLevel();
    textures = level;
    u32 size = 0;
    KvLevelDef* loaded = Load(level.Xml(), &size);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(KvLevelDef::IsValidBlock(loaded, size));
    u8* area = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), size, 0, KvAllocTag::Level, 4, 0));
    KvLevelDef* copy = reinterpret_cast<KvLevelDef*>(area);
    // After this the pointers in the copy still lead into the loaded block, so their offsets from
    // the copy are wrong until it is relocated.
    std::memcpy(copy, loaded, size);
    std::memset(reinterpret_cast<u8*>(copy) + 16, 0xEE, 4);    // a stale pointer
    // The pointer at byte 16 is now 0xEEEEEEEE and says nothing about where its data was. Shifting
    // old pointers by the distance between the two blocks would fail here; the place has to be
    // worked out from the rest of the block.
    RelocateLevelDef(copy);
    EXPECT_EQ(FirstDifference(Normalized(copy, size), Normalized(loaded, size)), "");
    EXPECT_EQ(KvLevelDef::PoolUnits(copy, size), KvLevelDef::PoolUnits(loaded, size));
    KvHeap::FreePtr(GeneralPool(), area);
    KvHeap::FreePtr(GeneralPool(), loaded);
}

// ---- Planes, bitmaps and values ----

std::string OneBlockLevel(const std::string& block, const std::string& extra = "") {
    // The smallest level around one block. The count of 1 fits only if the block text is a single
    // element. Tile size 16 is what turns source cell 3 into a sourceX of 48 in the tests below.
    return "<level revision=\"1\"><tile_size>16</tile_size><textures count=\"1\"><t>1</t></textures>"
           "<layers count=\"1\"><l>base</l></layers><blocks count=\"1\">" +
           block + "</blocks>" + extra + "</level>";
}

// The first pair is the cell inside the block, the second pair the cell in the texture, both
// counted in tiles. The values are not checked here, so bad-input cases can pass positions outside
// the block.
std::string TileXml(i32 x, i32 y, i32 xTile, i32 yTile, u32 uid = 1) {
    return "<t><xPos>" + std::to_string(x) + "</xPos><yPos>" + std::to_string(y) + "</yPos><xTile>" +
           std::to_string(xTile) + "</xTile><yTile>" + std::to_string(yTile) + "</yTile><flags>0</flags><texture_uid>" +
           std::to_string(uid) + "</texture_uid></t>";
}

// Takes ready tile elements for each frame. An empty outer list means no frames, while an empty
// inner list means a frame without tiles, and the loader treats the two differently. Counts come
// from the vectors and always match; a case that needs a wrong tile count writes its XML by hand.
std::string BlockXml(i32 w, i32 h, const std::vector<std::vector<std::string>>& frames, const std::string& rate = "1") {
    std::string x = "<b><width>" + std::to_string(w) + "</width><height>" + std::to_string(h) +
                    "</height><frame_rate>" + rate + "</frame_rate><collision_tags count=\"0\" /><frames count=\"" +
                    std::to_string(frames.size()) + "\">";
    for (const auto& tiles : frames) {
        x += "<f><tiles count=\"" + std::to_string(tiles.size()) + "\">";
        for (const std::string& tile : tiles) {
            x += tile;
        }
        x += "</tiles></f>";
    }
    return x + "</frames></b>";
}

TEST_F(LevelLoaderTest, TilesStackIntoPlanesAndTheBitmapMarksSeeThroughCells) {
    // Source cells 1 and 2 of row 0 have transparency; 0 and 3 are opaque.
    textures.AddFilledBlock(4, 1, 0, 0);
    // The filled 4 x 1 block above makes the texture's map reach source cell 3. Cells outside the
    // map count as see-through, so without it the tile from cell 3 would not be opaque.
    textures.SetTransparent(1, 0);
    textures.SetTransparent(2, 0);
    struct Case {
        const char* what;
        std::string block;
        i32 planes;
        // One bit per cell, lowest bit first, set when at least one frame has nothing opaque
        // there. Nine cells need two bytes: two frames without tiles set all nine bits, 0xFF and
        // 0x01, while a block with no frames at all sets none. The length of this vector also
        // decides how many bytes are compared.
        std::vector<u8> bitmap;
        std::function<void(const KvBlock&)> check;
    };
    // Tiles on the same cell stack in file order, each on the next plane. In the first case the
    // two see-through tiles take planes 0 and 1, then the opaque one hides both, moves to plane 0
    // and leaves plane 1 empty. The plane count stays at the highest number reached, 2.
    const std::vector<Case> cases = {
        {"see-through, see-through, opaque on one cell",
         BlockXml(1, 1, {{TileXml(0, 0, 1, 0), TileXml(0, 0, 2, 0), TileXml(0, 0, 0, 0)}}),
         2,
         {0x00},
         [](const KvBlock& b) {
             // The unary plus turns the field into a temporary integer, so a byte is printed as a
             // number on failure and no reference to the field itself is taken.
             EXPECT_EQ(+b.tiles[0].present, 1);
             EXPECT_EQ(+b.tiles[0].transparent, 0);
             EXPECT_EQ(+b.tiles[0].sourceX, 0);
             EXPECT_EQ(+b.tiles[1].present, 0) << "plane 1 is empty after the opaque tile";
         }},
        {"opaque then see-through",
         BlockXml(1, 1, {{TileXml(0, 0, 3, 0), TileXml(0, 0, 1, 0)}}),
         2,
         {0x00},
         [](const KvBlock& b) {
             // Source cell 3 times 16 gives 48. A see-through tile on top leaves the opaque one in
             // place, so both planes are used and the cell's bit stays clear.
             EXPECT_EQ(+b.tiles[0].sourceX, 48);
             EXPECT_EQ(+b.tiles[1].sourceX, 16);
             EXPECT_EQ(+b.tiles[1].transparent, 1);
         }},
        {"a see-through cell", BlockXml(2, 1, {{TileXml(0, 0, 1, 0), TileXml(1, 0, 0, 0)}}), 1, {0x01}, nullptr},
        {"opaque in one frame only",
         BlockXml(2, 1, {{TileXml(0, 0, 0, 0), TileXml(1, 0, 0, 0)}, {TileXml(1, 0, 3, 0)}}),
         1,
         {0x01},
         [](const KvBlock& b) {
             // With two cells and one plane a frame takes two entries, so frame 1 starts at index
             // 2. Cell 0 is opaque in frame 0 but empty in frame 1, which is enough to set its
             // bit.
             EXPECT_EQ(+b.tiles[2].present, 0) << "frame 1 cell 0";
             EXPECT_EQ(+b.tiles[3].sourceX, 48) << "frame 1 cell 1";
         }},
        {"no frames", BlockXml(3, 3, {}), 0, {0x00, 0x00}, nullptr},
        {"frames without tiles", BlockXml(3, 3, {{}, {}}), 0, {0xFF, 0x01}, nullptr},
        {"deep see-through stack",
         BlockXml(1, 1,
                  {{TileXml(0, 0, 1, 0), TileXml(0, 0, 2, 0), TileXml(0, 0, 1, 0), TileXml(0, 0, 2, 0),
                    TileXml(0, 0, 1, 0)}}),
         5,
         {0x01},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvLevelDef* def = Load(OneBlockLevel(c.block));
        ASSERT_NE(def, nullptr);
        const KvBlock& block = def->blocks[0];
        EXPECT_EQ(+block.planeCount, c.planes);
        EXPECT_EQ(std::vector<u8>(block.bitmap, block.bitmap + c.bitmap.size()), c.bitmap);
        // A freshly loaded block shows frame 0, so the current frame starts where the tiles start.
        // This holds for blocks without planes too.
        EXPECT_EQ(block.currentFrameTiles, block.tiles);
        if (c.check) {
            c.check(block);
        }
        KvHeap::FreePtr(GeneralPool(), def);
    }
}

TEST_F(LevelLoaderTest, HeaderValuesAndFrameRates) {
    // There is no texture list at all and the layer count is 0; neither stops a level from
    // loading.
    const std::string level =
        "<level revision=\"1\"><tile_size>32</tile_size><song_uid>-1</song_uid>"
        "<bg_color><r>256</r><g>511</g><b>7</b></bg_color><layers count=\"0\" /><blocks count=\"3\">" +
        BlockXml(1, 1, {}, "0") + BlockXml(1, 1, {}, "-3") + BlockXml(1, 1, {}, "15") + "</blocks></level>";
    KvLevelDef* def = Load(level);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(+def->tileSize, 32);
    EXPECT_EQ(+def->songUid, -1);
    // The first byte is 255 and the colours follow. Each keeps only its low 8 bits instead of
    // being clamped: 256 becomes 0, 511 becomes 255 and 7 stays.
    EXPECT_EQ(std::vector<u8>(def->bgColor, def->bgColor + 4), (std::vector<u8>{255, 0, 255, 7}));
    // Rates of 0 and -3 are both raised to 1, which matters because the block check refuses a
    // frame rate of 0.
    EXPECT_EQ(+def->blocks[0].frameRate, 1);
    EXPECT_EQ(+def->blocks[1].frameRate, 1);
    EXPECT_EQ(+def->blocks[2].frameRate, 15);
    KvHeap::FreePtr(GeneralPool(), def);
}

TEST_F(LevelLoaderTest, SourceCellsAreTileUnitsTimesTheTileSize) {
    // The fake textures have to use the same tile size as the level.
    textures.tileSize = 32;
    // Uid 1 comes second in the list, so its index 1 cannot be confused with a field left at 0.
    KvLevelDef* def = Load("<level revision=\"1\"><tile_size>32</tile_size><textures count=\"2\"><t>4</t><t>1</t>"
                           "</textures><layers count=\"1\"><l>base</l></layers><blocks count=\"1\">" +
                           BlockXml(2, 1, {{TileXml(0, 0, 3, 2), TileXml(1, 0, 2048, 0)}}) + "</blocks></level>");
    ASSERT_NE(def, nullptr);
    // Column 3 times 32 gives 96, row 2 times 32 gives 64.
    EXPECT_EQ(+def->blocks[0].tiles[0].sourceX, 96);
    EXPECT_EQ(+def->blocks[0].tiles[0].sourceY, 64);
    EXPECT_EQ(+def->blocks[0].tiles[0].texture, 1u) << "the index of uid 1 among the level's textures";
    EXPECT_EQ(+def->blocks[0].tiles[1].sourceX, 0) << "2048 x 32 = 65536 is kept in 16 bits";
    KvHeap::FreePtr(GeneralPool(), def);
}

TEST_F(LevelLoaderTest, TexturesTheGameLacksOrMapsThatEndEarlyCountAsSeeThrough) {
    // uid 7 is not in the game; uid 1's map covers only source cell (0, 0).
    missingUids = {7};
    KvLevelDef* def = Load("<level revision=\"1\"><tile_size>16</tile_size><textures count=\"2\"><t>1</t><t>7</t>"
                           "</textures><layers count=\"1\"><l>base</l></layers><blocks count=\"1\">" +
                           BlockXml(3, 1, {{TileXml(0, 0, 0, 0), TileXml(1, 0, 0, 0, 7), TileXml(2, 0, 5, 5)}}) +
                           "</blocks></level>");
    ASSERT_NE(def, nullptr);
    const KvTile* tiles = def->blocks[0].tiles;
    EXPECT_EQ(+tiles[0].transparent, 0);
    EXPECT_EQ(+tiles[1].transparent, 1);
    EXPECT_EQ(+tiles[1].texture, 1u) << "still the level's texture 1";
    EXPECT_EQ(+tiles[2].transparent, 1) << "outside the texture's map";
    // Bits 1 and 2 are set, 2 + 4 = 6, for the tile of the missing texture and the one outside the
    // map. Only cell 0 is known to be opaque.
    EXPECT_EQ(+def->blocks[0].bitmap[0], 0x06);
    KvHeap::FreePtr(GeneralPool(), def);
}

TEST_F(LevelLoaderTest, PlacementsTagsHashesAndStringOrder) {
    LevelBuilder b;
    b.layers = {"base", "front"};
    // The tag "base" repeats a layer name, so it should point at the existing string instead of
    // adding a new one.
    b.AddFilledBlock(1, 1, 0, 0, {"solid", "base"});
    BuilderPlacement p;
    p.tag = "enemy";
    p.layer = 1;
    p.x = -32;
    p.y = 448;
    p.props = {{"Velocity", "solid"}};
    b.placements.push_back(p);
    p.tag = "";
    p.props = {};
    b.placements.push_back(p);
    p.tag = "enemy";
    b.placements.push_back(p);
    KvLevelDef* def = Load(b.Xml());
    ASSERT_NE(def, nullptr);
    const KvCharacterInst* placements = def->placements;
    EXPECT_EQ(+placements[0].instanceTag, +placements[2].instanceTag);
    EXPECT_EQ(+placements[0].tagHash, NameHash(u"enemy"));
    EXPECT_EQ(+placements[2].tagHash, +placements[0].tagHash);
    EXPECT_EQ(+placements[1].tagHash, 0u);
    EXPECT_EQ(PoolText(def, placements[1].instanceTag), "");
    // Reading order: layer names, block tags, then the placements' strings;
    // "base" and "solid" are shared.
    EXPECT_EQ(+def->layers[0].name, 0u);
    // Each string takes its length plus one terminator. "base" fills units 0 to 4, "front" 5 to 10
    // and "solid" 11 to 16, so "enemy" starts at 17.
    EXPECT_EQ(+def->layers[1].name, 5u);
    EXPECT_EQ(KvLevelDef::TagAt(def->blocks[0].tags, 0), 11u);
    EXPECT_EQ(KvLevelDef::TagAt(def->blocks[0].tags, 1), 0u);
    EXPECT_EQ(+placements[0].instanceTag, 17u);
    EXPECT_EQ(+placements[0].runtimeProps[0].value, 11u);
    EXPECT_EQ(+placements[0].x, -32);
    // The index of the placement with bit 24 set, so the third one gets 0x1000002.
    EXPECT_EQ(+placements[2].instanceId, 2u | 0x1000000u);
    // Layer 1 does have placements, but these do not set the flag; only block instances do.
    EXPECT_EQ(+def->layers[1].flags, 0u) << "no block instance on it";
    EXPECT_EQ(+def->layers[0].visible, 1);
    KvHeap::FreePtr(GeneralPool(), def);
}

// ---- Bad input ----

TEST_F(LevelLoaderTest, BadIndicesAndCountsAreSkippedWithAWarning) {
    const std::string layers = "<layers count=\"2\"><l>a</l><l>b</l></layers>";
    const std::string twoBlocks = BlockXml(2, 1, {{TileXml(0, 0, 0, 0)}}) + BlockXml(1, 1, {{TileXml(0, 0, 0, 0)}});
    // The block count is fixed at 2, so callers must pass exactly two blocks. That is why cases
    // about a single block add an empty 1 x 1 one.
    auto level = [&](const std::string& blocks, const std::string& rest) {
        return "<level revision=\"1\"><tile_size>16</tile_size><textures count=\"1\"><t>1</t></textures>" + layers +
               "<blocks count=\"2\">" + blocks + "</blocks>" + rest + "</level>";
    };
    auto inst = [](const std::string& block, const std::string& layer, const std::string& x = "0") {
        return "<i><block>" + block + "</block><x>" + x + "</x><y>0</y><flags>0</flags><layer>" + layer +
               "</layer></i>";
    };
    // The flags case passes 29, binary 11101. The bits 4, 8 and 16 are dropped with a warning and
    // only bit 0 is left, so the placement loads with flags 1.
    auto placement = [](const std::string& layer, const std::string& flags = "0", const std::string& x = "0") {
        return "<c><uid>1</uid><x>" + x + "</x><y>0</y><flags>" + flags + "</flags><layer>" + layer +
               "</layer><instance_tag>t</instance_tag></c>";
    };
    struct Case {
        const char* what;
        std::string xml;
        const char* warning;
        std::function<void(const KvLevelDef*)> check;
    };
    // Each case has one fault, and each still has to load: the bad item is dropped or corrected,
    // and the warning names it by its position in the file. The tile at row 4000000 lies far
    // beyond its single cell, so it must be refused before its position is used as an index.
    const std::vector<Case> cases = {
        {"tile right of its block",
         level(BlockXml(2, 1, {{TileXml(0, 0, 0, 0), TileXml(2, 0, 1, 0)}}) + BlockXml(1, 1, {}), ""),
         "lies at (2, 0), outside its 2 x 1 cells",
         [](const KvLevelDef* d) {
             // The refused tile adds no plane. Cell 1 stays empty and sets bit 1, which gives
             // 0x02.
             EXPECT_EQ(+d->blocks[0].planeCount, 1);
             EXPECT_EQ(+d->blocks[0].bitmap[0], 0x02);
         }},
        {"tile above its block", level(BlockXml(2, 1, {{TileXml(1, -1, 0, 0)}}) + BlockXml(1, 1, {}), ""),
         "lies at (1, -1)", [](const KvLevelDef* d) { EXPECT_EQ(+d->blocks[0].planeCount, 0); }},
        {"tile below a huge row", level(BlockXml(1, 1, {{TileXml(0, 4000000, 0, 0)}}) + BlockXml(1, 1, {}), ""),
         "lies at (0, 4000000)", nullptr},
        {"instance of a missing block",
         level(twoBlocks, "<block_insts count=\"2\">" + inst("2", "0") + inst("1", "1") + "</block_insts>"),
         "block instance 0 names block 2 of 2",
         [](const KvLevelDef* d) {
             // The good instance moves up into slot 0. Layer 0 keeps its flag clear, because the
             // instance that named it was dropped over its block.
             ASSERT_EQ(+d->blockInstCount, 1);
             EXPECT_EQ(+d->blockInsts[0].block, 1u);
             EXPECT_EQ(+d->layers[0].flags, 0u);
             EXPECT_EQ(+d->layers[1].flags, 1u);
         }},
        {"instance of block -1", level(twoBlocks, "<block_insts count=\"1\">" + inst("-1", "0") + "</block_insts>"),
         "names block -1 of 2", [](const KvLevelDef* d) { EXPECT_EQ(+d->blockInstCount, 0); }},
        {"instance on a missing layer",
         level(twoBlocks, "<block_insts count=\"1\">" + inst("0", "2") + "</block_insts>"),
         "block instance 0 names layer 2 of 2",
         [](const KvLevelDef* d) {
             EXPECT_EQ(+d->blockInstCount, 0);
             EXPECT_EQ(d->layers[0].flags | d->layers[1].flags, 0u);
         }},
        {"instance far out",
         level(twoBlocks, "<block_insts count=\"1\">" + inst("0", "0", "2000000") + "</block_insts>"),
         "lies at tile (2000000, 0), too far out", [](const KvLevelDef* d) { EXPECT_EQ(+d->blockInstCount, 0); }},
        {"placement on layer -1",
         level(twoBlocks, "<character_insts count=\"2\">" + placement("-1") + placement("1") + "</character_insts>"),
         "placement 0 names layer -1 of 2",
         [](const KvLevelDef* d) {
             ASSERT_EQ(+d->placementCount, 1);
             EXPECT_EQ(+d->placements[0].layer, 1);
             // The id follows the position among the placements that were kept, not the one in the
             // file: the second placement becomes number 0.
             EXPECT_EQ(+d->placements[0].instanceId, 0x1000000u);
         }},
        {"placement far out",
         level(twoBlocks, "<character_insts count=\"1\">" + placement("0", "0", "-1500000000") + "</character_insts>"),
         "too far out", [](const KvLevelDef* d) { EXPECT_EQ(+d->placementCount, 0); }},
        {"placement with run-time flags",
         level(twoBlocks, "<character_insts count=\"1\">" + placement("0", "29") + "</character_insts>"),
         "placement 0 has flags 29", [](const KvLevelDef* d) { EXPECT_EQ(+d->placements[0].flags, 1u); }},
        {"count above the items",
         level(twoBlocks, "<block_insts count=\"5\">" + inst("0", "0") + inst("1", "1") + "</block_insts>"),
         "the list 'block_insts' has count 5 but 2 items",
         [](const KvLevelDef* d) { EXPECT_EQ(+d->blockInstCount, 2); }},
        {"negative count", level(twoBlocks, "<block_insts count=\"-3\">" + inst("0", "0") + "</block_insts>"),
         "the list 'block_insts' has a negative count (-3)",
         [](const KvLevelDef* d) { EXPECT_EQ(+d->blockInstCount, 0); }},
        {"negative tile count",
         level("<b><width>1</width><height>1</height><frame_rate>1</frame_rate><collision_tags count=\"0\" />"
               "<frames count=\"1\"><f><tiles count=\"-1\">" +
                   TileXml(0, 0, 0, 0) + "</tiles></f></frames></b>" + BlockXml(1, 1, {}),
               ""),
         "the list 'tiles' has a negative count (-1)",
         [](const KvLevelDef* d) {
             // A negative count reads as an empty list even though a tile follows, but the frame
             // around it still counts.
             EXPECT_EQ(+d->blocks[0].planeCount, 0);
             EXPECT_EQ(+d->blocks[0].frameCount, 1);
         }},
        {"block of negative width", level(BlockXml(-4, 2, {{TileXml(0, 0, 0, 0)}}) + BlockXml(1, 1, {}), ""),
         "block 0 has the size -4 x 2",
         [](const KvLevelDef* d) {
             // The negative width is stored as 0, so the block has no cells and its tile has
             // nowhere to go.
             EXPECT_EQ(+d->blocks[0].width, 0);
             EXPECT_EQ(+d->blocks[0].planeCount, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a warning from an earlier case could satisfy the check of a later one.
        warnings.clear();
        KvLevelDef* def = Load(c.xml);
        ASSERT_NE(def, nullptr);
        if (c.warning != nullptr) {
            EXPECT_TRUE(Warned(c.warning)) << (warnings.empty() ? "no warning" : warnings[0]);
            EXPECT_TRUE(Warned("Level file '.\\level.kvlevel.xml': "));
        }
        if (c.check) {
            c.check(def);
        }
        KvHeap::FreePtr(GeneralPool(), def);
    }
}

TEST_F(LevelLoaderTest, ManyWarningsAreCountedAfterTheFirst32) {
    std::vector<std::string> tiles;
    // Column 5 is outside a block one cell wide, so all 40 tiles warn, each with its own row.
    for (i32 i = 0; i < 40; ++i) {
        tiles.push_back(TileXml(5, i, 0, 0));
    }
    KvLevelDef* def = Load(OneBlockLevel(BlockXml(1, 1, {tiles})));
    ASSERT_NE(def, nullptr);
    // The first 32 warnings come through one by one and the remaining 40 - 32 = 8 are summed up in
    // one closing line, which makes 33.
    ASSERT_EQ(warnings.size(), 33u);
    EXPECT_EQ(warnings.back(), "Level file '.\\level.kvlevel.xml': 8 more warnings");
    KvHeap::FreePtr(GeneralPool(), def);
}

TEST_F(LevelLoaderTest, FatalLoadErrorsNameTheFile) {
    const struct {
        std::string xml;
        const char* error;
    } cases[] = {
        {"<level revision=\"1\"><tile_size>0</tile_size></level>",
         "Bad tile_size 0 in level file '.\\level.kvlevel.xml'"},
        {"<level revision=\"1\"><tile_size>12</tile_size></level>",
         "Bad tile_size 12 in level file '.\\level.kvlevel.xml'"},
        {"<level revision=\"1\"><tile_size>4</tile_size></level>",
         "Bad tile_size 4 in level file '.\\level.kvlevel.xml'"},
        {"<level revision=\"1\"><tile_size>2048</tile_size></level>",
         "Bad tile_size 2048 in level file '.\\level.kvlevel.xml'"},
        {"<level revision=\"1\"><tile_size>-16</tile_size></level>",
         "Bad tile_size -16 in level file '.\\level.kvlevel.xml'"},
        {"<level revision=\"1\"></level>", "Bad tile_size 0 in level file '.\\level.kvlevel.xml'"},
        // 65535 x 65535 cells need 16 GiB of counts alone.
        {OneBlockLevel(BlockXml(65535, 65535, {{TileXml(0, 0, 0, 0)}})),
         "Level file '.\\level.kvlevel.xml' is too large"},
    };
    // A level without a tile_size element reports the value 0. In the last case 65535 x 65535 is
    // 4294836225 cells, which just fits in 32 bits, but four bytes for each does not, so a size
    // computed in 32 bits would wrap and look small.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(Load(c.xml), nullptr);
        EXPECT_EQ(Utf8(context.error), c.error);
    }
    // Starts from a value that is not null, so the check below proves that the loader itself
    // clears the pointer on failure.
    KvLevelDef* def = reinterpret_cast<KvLevelDef*>(1);
    EXPECT_FALSE(LoadLevelXml(u".\\missing.kvlevel.xml", &def, &game.fs, &context));
    EXPECT_EQ(def, nullptr);
    EXPECT_EQ(Utf8(context.error), "Cannot read level file '.\\missing.kvlevel.xml'");
}

// ---- Blocks from outside ----

TEST_F(LevelLoaderTest, OnlyWholeConsistentBlocksPassTheCheck) {
    LevelBuilder b = RichLevel();
    textures = b;
    u32 size = 0;
    KvLevelDef* def = Load(b.Xml(), &size);
    ASSERT_NE(def, nullptr);
    ASSERT_TRUE(KvLevelDef::IsValidBlock(def, size));
    // The bytes are saved before the block is freed. The pointers inside them are stale from then
    // on, yet the last check expects the copy to pass, so the result must not depend on stored
    // pointers.
    const std::vector<u8> good(reinterpret_cast<u8*>(def), reinterpret_cast<u8*>(def) + size);
    // Where the arrays start depends on the contents of the level, so the positions to damage are
    // taken from the loaded block as distances from its start.
    const size_t blocks = reinterpret_cast<u8*>(def->blocks) - reinterpret_cast<u8*>(def);
    const size_t insts = reinterpret_cast<u8*>(def->blockInsts) - reinterpret_cast<u8*>(def);
    const size_t placements = reinterpret_cast<u8*>(def->placements) - reinterpret_cast<u8*>(def);
    const size_t layers = reinterpret_cast<u8*>(def->layers) - reinterpret_cast<u8*>(def);
    KvHeap::FreePtr(GeneralPool(), def);
    auto word = [](std::vector<u8>& bytes, size_t at, u32 value) { std::memcpy(&bytes[at], &value, 4); };
    struct Case {
        const char* what;
        std::function<void(std::vector<u8>&)> damage;
        // Changes the size passed to the check. Cases that damage a field leave it at 0, so only
        // the field can be the cause of the refusal.
        i64 sizeChange;
    };
    // The numbers added to the array starts are field positions inside a record. For example,
    // blocks + 52 + 44 is the current frame of block 1, which has two frames, so the value 2 is
    // one past the last. The header-only case passes a size of 56 while the counts still promise
    // arrays behind it.
    const std::vector<Case> cases = {
        {"one byte short", nullptr, -1},
        {"two bytes short (the pool loses its terminator)", nullptr, -2},
        {"one byte long", nullptr, 1},
        {"header only", nullptr, 56 - static_cast<i64>(size)},
        {"tile size 12", [&](std::vector<u8>& d) { word(d, 0, 12); }, 0},
        {"first colour byte", [&](std::vector<u8>& d) { d[8] = 0; }, 0},
        {"negative layer count", [&](std::vector<u8>& d) { word(d, 20, 0xFFFFFFFF); }, 0},
        {"layer count beyond the data", [&](std::vector<u8>& d) { word(d, 20, 0x10000000); }, 0},
        {"layer name outside the pool", [&](std::vector<u8>& d) { word(d, layers, 0x7FFF); }, 0},
        {"block frame rate 0", [&](std::vector<u8>& d) { word(d, blocks + 20, 0); }, 0},
        {"block plane count beyond the data", [&](std::vector<u8>& d) { word(d, blocks + 28, 0x7FFFFFFF); }, 0},
        {"block current frame past its frames", [&](std::vector<u8>& d) { word(d, blocks + 52 + 44, 2); }, 0},
        {"block width beyond the limit", [&](std::vector<u8>& d) { word(d, blocks, 70000); }, 0},
        {"instance of block 3", [&](std::vector<u8>& d) { word(d, insts, 3); }, 0},
        {"instance on layer 3", [&](std::vector<u8>& d) { word(d, insts + 24, 3); }, 0},
        {"placement on layer -1", [&](std::vector<u8>& d) { word(d, placements + 16, 0xFFFFFFFF); }, 0},
        {"placement tag outside the pool", [&](std::vector<u8>& d) { word(d, placements + 24, 0x10000); }, 0},
        {"negative override count", [&](std::vector<u8>& d) { word(d, placements + 32, 0xFFFFFFFF); }, 0},
        {"more overrides than bytes", [&](std::vector<u8>& d) { word(d, placements + 40, 1000); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = good;
        // The vector is 8 bytes longer than the size passed on, so the "one byte long" case still
        // lies inside the allocation. Resizing before the damage keeps the written bytes within
        // the vector.
        bytes.resize(static_cast<size_t>(static_cast<i64>(size) + c.sizeChange) + 8);
        if (c.damage) {
            c.damage(bytes);
        }
        EXPECT_FALSE(KvLevelDef::IsValidBlock(bytes.data(), static_cast<u32>(static_cast<i64>(size) + c.sizeChange)));
    }
    EXPECT_FALSE(KvLevelDef::IsValidBlock(nullptr, 0));
    // The counterpart to the cases above: an undamaged copy at another address passes, so the
    // refusals come from the damage and not from the copying.
    std::vector<u8> copy = good;
    EXPECT_TRUE(KvLevelDef::IsValidBlock(copy.data(), size));
}

}
