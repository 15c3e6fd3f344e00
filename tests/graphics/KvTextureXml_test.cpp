// The texture XML reader on real files in a temporary game folder: the
// colour key, the tile map, the texture-set search and what damaged or
// oversized input gives.

#include "graphics/KvTextureXml.h"

#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphicsTestPool.h"
#include "graphics/KvImageFixtures.h"
#include "graphics/KvTextureData.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Opaque magenta with alpha in the top byte. It serves both as the colour key and as an ordinary
// pixel that must survive when no key applies.
constexpr u32 kMagenta = 0xFFFF00FF;

class TextureXmlTest : public kvgfx::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
    }
    void TearDown() override {
        // The fixture owns the block of the latest load and returns it before the base class tears
        // down.
        if (data != nullptr) {
            KvHeap::FreePtr(GeneralPool(), data);
        }
        GraphicsTest::TearDown();
    }
    // Each new text gets a new revision, so the binary cache is rebuilt.
    void WriteXml(const std::string& body) {
        revision += 1;
        game.WriteAnsi("textures/t.kvtex.xml",
                       "<texture revision=\"" + std::to_string(revision) + "\">" + body + "</texture>");
    }
    void Load() {
        // Frees the previous block, so a test may load repeatedly but must not keep pointers into
        // data across calls.
        if (data != nullptr) {
            KvHeap::FreePtr(GeneralPool(), data);
        }
        // Cleared before loading so that a load that sets nothing is caught below and TearDown
        // does not free the old block twice.
        data = nullptr;
        LoadTextureXml(u".\\textures\\t.kvtex.xml", &game.fs, &data, &size);
        // A failed assertion here leaves this helper alone; the calling test goes on.
        ASSERT_NE(data, nullptr);
    }
    std::vector<u8> TileMap() const {
        return std::vector<u8>(data->tileMap, data->tileMap + data->tileMapColumns * data->tileMapRows);
    }
    u32 Texel(i32 set, i32 x, i32 y) const {
        return KvTextureData::Texel(data, set, x, y);
    }
    // A 2 x 1 TGA whose pixels are (tag, tag + 1).
    void WriteImage(const std::string& path, u32 tag, int w = 2) {
        std::vector<u32> pixels;
        for (int i = 0; i < w; ++i) {
            // Consecutive values make the column readable from the texel, and different tags tell
            // the images apart: tag 0x200 gives 0xFF000200 and 0xFF000201. The alpha is set
            // because a 24-bit image stores none and decodes as opaque.
            pixels.push_back(0xFF000000 | (tag + static_cast<u32>(i)));
        }
        game.WriteBytes(path, kvimg::Tga(w, 1, 24, pixels));
    }

    kvtest::TempGame game;
    KvTextureData* data = nullptr;
    u32 size = 0;
    int revision = 0;
};

const char kFile[] = "<file>.\\tiles\\grass.tga</file>";

TEST_F(TextureXmlTest, TileMapEntriesAreZeroOnlyForTheCharacterZero) {
    WriteImage("tiles/grass.tga", 0x10);
    WriteXml("<trans_tile_map rows=\"2\" cols=\"3\"><row>010</row><row>00x</row></trans_tile_map>" +
             std::string(kFile));
    Load();
    EXPECT_EQ(data->tileMapColumns, 3);
    EXPECT_EQ(data->tileMapRows, 2);
    // The x counts as 1 just as the character 1 does; the second row, 00x, becomes 0, 0, 1.
    EXPECT_EQ(TileMap(), (std::vector<u8>{0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(data->tileMap, reinterpret_cast<u8*>(data) + 1100);
    // The six map bytes are followed at once by the two 4-byte texels, 1114 bytes in all, with no
    // padding between map and texels.
    EXPECT_EQ(size, 1100u + 6 + 2 * 4);
    EXPECT_TRUE(kvgfx::LogLines().empty());
}

TEST_F(TextureXmlTest, ShortTileMapCountsMissingEntriesAsTransparent) {
    WriteImage("tiles/grass.tga", 0x10);
    WriteXml("<trans_tile_map rows=\"3\" cols=\"4\"><r>0000</r><r>00</r></trans_tile_map>" + std::string(kFile));
    Load();
    // The second row has two of its four entries and the third row is absent, so the last two
    // entries of row two and all of row three become 1.
    EXPECT_EQ(TileMap(), (std::vector<u8>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(kvgfx::Logged("WARN:Texture '.\\textures\\t.kvtex.xml': tile map shorter than 4 x 3"));
}

TEST_F(TextureXmlTest, OversizedOrMissingTileMapIsEmpty) {
    const char* const kMaps[] = {
        "",
        "<trans_tile_map rows=\"5000\" cols=\"2\"><r>00</r></trans_tile_map>",
        "<trans_tile_map rows=\"-1\" cols=\"-1\" />",
        "<trans_tile_map rows=\"2\" />",
    };
    for (const char* map : kMaps) {
        SCOPED_TRACE(map);
        WriteImage("tiles/grass.tga", 0x10);
        WriteXml(std::string(map) + kFile);
        Load();
        EXPECT_EQ(data->tileMapColumns * data->tileMapRows, 0);
        // A rejected map takes no space: the header is followed directly by two texels of 4 bytes.
        // The image is still loaded.
        EXPECT_EQ(size, 1100u + 8);
        EXPECT_EQ(data->textureSetCount, 1);
    }
    // The log is not cleared between cases, so the line from the 5000-row case can be looked for
    // here. It gives columns before rows.
    EXPECT_TRUE(kvgfx::Logged("tile map of 2 x 5000 entries ignored"));
}

TEST_F(TextureXmlTest, CustomTransparentColour) {
    struct Case {
        const char* settings;
        u32 key;
    };
    // The key applies when the flag is non-zero, so 7 works like 1; without the flag or without a
    // colour it is 0. Channels keep their low byte and a missing one is 0: a 300 becomes 0x2C, r 1
    // stays, g is absent and b -1 becomes 0xFF, giving 0x2C0100FF.
    const Case kCases[] = {
        {"<use_custom_trans>1</use_custom_trans>"
         "<custom_trans_color><a>255</a><r>255</r><g>0</g><b>255</b></custom_trans_color>",
         kMagenta},
        {"<use_custom_trans>1</use_custom_trans>", 0},
        {"<use_custom_trans>0</use_custom_trans>"
         "<custom_trans_color><a>255</a><r>255</r><g>0</g><b>255</b></custom_trans_color>",
         0},
        {"<custom_trans_color><a>255</a><r>1</r><g>2</g><b>3</b></custom_trans_color>", 0},
        {"<use_custom_trans>7</use_custom_trans>"
         "<custom_trans_color><a>300</a><r>1</r><b>-1</b></custom_trans_color>",
         0x2C0100FF},
    };
    game.WriteBytes("tiles/grass.tga", kvimg::Tga(2, 1, 24, {kMagenta, 0xFF123456}));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.settings);
        WriteXml(std::string(c.settings) + kFile);
        Load();
        EXPECT_EQ(data->customTransparentColour, c.key);
        // A pixel equal to the key becomes 0, fully transparent. In the other cases, including the
        // last one with its different key, magenta stays as it is.
        EXPECT_EQ(Texel(0, 0, 0), c.key == kMagenta ? 0u : kMagenta);
        EXPECT_EQ(Texel(0, 1, 0), 0xFF123456u);
    }
}

TEST_F(TextureXmlTest, TextureSetsComeFromTheLetterFoldersUntilOneIsMissing) {
    WriteXml(kFile);
    WriteImage("tiles/grass.tga", 0x100);
    WriteImage("tiles/a/grass.tga", 0x200);
    // The folder b exists but lacks grass.tga, which shows that the search goes by the image and
    // not by the folder.
    game.WriteBytes("tiles/b/other.tga", {});
    Load();
    EXPECT_EQ(data->textureSetCount, 2);
    EXPECT_EQ(Texel(0, 1, 0), 0xFF000101u);
    EXPECT_EQ(Texel(1, 0, 0), 0xFF000200u);
    // The planes lie one after another; two texels of 4 bytes put the second plane 8 bytes further
    // on.
    EXPECT_EQ(data->planes[1], data->planes[0] + 8);
    EXPECT_EQ(size, 1100u + 2 * 8);

    // Without a\, b\ is not looked at.
    std::filesystem::remove_all(game.Native("tiles/a"));
    WriteImage("tiles/b/grass.tga", 0x300);
    // The XML is unchanged, yet the new set count is seen: the images are looked up again on each
    // load, even when the XML comes from the cache.
    Load();
    EXPECT_EQ(data->textureSetCount, 1);
}

TEST_F(TextureXmlTest, AtMostEightTextureSets) {
    WriteXml(kFile);
    WriteImage("tiles/grass.tga", 0x100);
    // Nine folders plus the main image make ten candidates. Set n gets the tag 0x100 * (n + 1), so
    // the main image has 0x100, folder a 0x200 and folder g, set 7, 0x800.
    for (char letter = 'a'; letter <= 'i'; ++letter) {
        WriteImage(std::string("tiles/") + letter + "/grass.tga", 0x100 * static_cast<u32>(letter - 'a' + 2));
    }
    Load();
    EXPECT_EQ(data->textureSetCount, 8);
    EXPECT_EQ(Texel(7, 0, 0), 0xFF000800u);     // folder g
    EXPECT_EQ(size, 1100u + 8 * 8);
    // The warning names the first image refused, h, and covers i with the same line.
    EXPECT_TRUE(kvgfx::Logged("more than 8 texture sets; '.\\tiles\\h\\grass.tga' and later are ignored"));
}

TEST_F(TextureXmlTest, SetImageOfAnotherSizeOrUndecodableEndsTheSets) {
    WriteXml(kFile);
    WriteImage("tiles/grass.tga", 0x100);
    WriteImage("tiles/a/grass.tga", 0x200, 3);
    // This image has the right size, but it comes after the one that ends the search and so must
    // not be taken up as a set.
    WriteImage("tiles/b/grass.tga", 0x300);
    Load();
    EXPECT_EQ(data->textureSetCount, 1);
    EXPECT_TRUE(kvgfx::Logged("'.\\tiles\\a\\grass.tga' is 3 x 1, not 2 x 1; texture sets end here"));

    kvgfx::LogLines().clear();
    // The letters BM are enough to recognise a bitmap, so the error is about truncated data and
    // not about an unknown format.
    game.WriteBytes("tiles/a/grass.tga", {'B', 'M', 0, 0});
    Load();
    EXPECT_EQ(data->textureSetCount, 1);
    EXPECT_TRUE(kvgfx::Logged("image '.\\tiles\\a\\grass.tga' not loaded: truncated image data"));
    // A decode that fails must also give back its temporary memory at the high end of the pool.
    EXPECT_EQ(HighEndInUse(), 0u);
}

TEST_F(TextureXmlTest, MissingEmptyOrUndecodableImageGivesNoTextureSet) {
    struct Case {
        const char* file;
        bool writeBroken;
        const char* logged;     // null: no line
    };
    // An image that is absent or not named is passed over silently; a file that exists but cannot
    // be decoded is logged.
    const Case kCases[] = {
        {"<file>.\\tiles\\none.tga</file>", false, nullptr},
        {"<file></file>", false, nullptr},
        {"", false, nullptr},
        {"<file>.\\tiles\\broken.tga</file>", true, "not a BMP, PNG or TGA image"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        kvgfx::LogLines().clear();
        if (c.writeBroken) {
            game.WriteAnsi("tiles/broken.tga", "this is not an image");
        }
        WriteXml(std::string("<trans_tile_map rows=\"1\" cols=\"2\"><r>01</r></trans_tile_map>") + c.file);
        Load();
        EXPECT_EQ(data->textureSetCount, 0);
        EXPECT_EQ(data->width, 0);
        EXPECT_EQ(data->height, 0);
        EXPECT_EQ(TileMap(), (std::vector<u8>{0, 1}));
        // The header and two map entries make up the whole block; without a set there are no
        // planes, while the tile map is kept.
        EXPECT_EQ(size, 1102u);
        EXPECT_EQ(c.logged != nullptr, !kvgfx::LogLines().empty());
        if (c.logged != nullptr) {
            EXPECT_TRUE(kvgfx::Logged(c.logged));
        }
    }
}

TEST_F(TextureXmlTest, LoadingLeavesOnlyTheBlockAndTheCacheGivesTheSameBlock) {
    WriteImage("tiles/grass.tga", 0x100);
    WriteImage("tiles/a/grass.tga", 0x200);
    WriteXml("<trans_tile_map rows=\"1\" cols=\"3\"><r>001</r></trans_tile_map>" + std::string(kFile));
    const u32 lowBefore = static_cast<u32>(pool.lowCursor - pool.base);
    Load();
    EXPECT_EQ(HighEndInUse(), 0u);
    // The block is 1100 + 3 map bytes + 16 bytes for two sets, 1119 in all, which the heap rounds
    // up to 1120. Anything more would be a leftover from reading the XML or the images.
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), 20u + ((1100u + 3 + 16 + 3) & ~3u));
    EXPECT_GT(static_cast<u32>(pool.lowCursor - pool.base), lowBefore);
    // The comparison starts at byte 68, past the part of the header that holds addresses, since
    // those depend on where the block lies.
    const std::vector<u8> first(reinterpret_cast<u8*>(data) + 36 + 32, reinterpret_cast<u8*>(data) + size);
    ASSERT_TRUE(game.Exists("intermediate"));
    Load();     // now through the binary cache
    const std::vector<u8> second(reinterpret_cast<u8*>(data) + 36 + 32, reinterpret_cast<u8*>(data) + size);
    EXPECT_EQ(first, second);
    EXPECT_EQ(TileMap(), (std::vector<u8>{0, 0, 1}));
}

}

namespace {

// The packed game stores an XML-built block's bytes as they are; loaded at
// another address and relocated, it must be the same texture.
TEST_F(TextureXmlTest, BlockStoredAndReloadedElsewhereIsTheSameTexture) {
    // Three texels a row give planes of 12 bytes, so the stored block has 1100 + 3 + 2 * 12 = 1127
    // bytes.
    WriteImage("tiles/grass.tga", 0x100, 3);
    WriteImage("tiles/a/grass.tga", 0x200, 3);
    WriteXml("<use_custom_trans>1</use_custom_trans><custom_trans_color><a>255</a><r>1</r></custom_trans_color>"
             "<trans_tile_map rows=\"1\" cols=\"3\"><r>010</r></trans_tile_map>" +
             std::string(kFile));
    Load();
    ASSERT_TRUE(KvTextureData::IsValidBlock(data, size));
    const std::vector<u8> stored(reinterpret_cast<u8*>(data), reinterpret_cast<u8*>(data) + size);
    // The first block is still allocated, so the copy is bound to get another address and the
    // pointers copied with it are wrong for it.
    KvTextureData* moved = static_cast<KvTextureData*>(
        KvHeap::Alloc(GeneralPool(), size, 0, KvAllocTag::Graphics, 4, 0));
    std::memcpy(moved, stored.data(), size);
    // The check must accept the block before its pointers are fixed, so it cannot depend on the
    // addresses stored in it.
    ASSERT_TRUE(KvTextureData::IsValidBlock(moved, size));
    KvTextureData::FixPointers(moved);
    EXPECT_EQ(moved->customTransparentColour, data->customTransparentColour);
    EXPECT_EQ(moved->textureSetCount, 2);
    // Offsets are compared rather than pointers. A pointer left unfixed would still lead into the
    // first block and yield the right bytes, but its distance from the new block would be wrong.
    EXPECT_EQ(moved->tileMap - reinterpret_cast<u8*>(moved), data->tileMap - reinterpret_cast<u8*>(data));
    EXPECT_EQ(std::vector<u8>(moved->tileMap, moved->tileMap + 3), (std::vector<u8>{0, 1, 0}));
    for (i32 set = 0; set < 2; ++set) {
        EXPECT_EQ(moved->planes[set] - reinterpret_cast<u8*>(moved), data->planes[set] - reinterpret_cast<u8*>(data));
        for (i32 x = 0; x < 3; ++x) {
            EXPECT_EQ(KvTextureData::Texel(moved, set, x, 0), KvTextureData::Texel(data, set, x, 0));
        }
    }
    // There are no swap names here, so the pool is empty and its pointer stands just past the last
    // byte; it must not be read.
    EXPECT_EQ(reinterpret_cast<u8*>(moved->namePool) - reinterpret_cast<u8*>(moved), static_cast<ptrdiff_t>(size));
    // The fixture frees data alone, so the copy is freed here.
    KvHeap::FreePtr(GeneralPool(), moved);
}

}
