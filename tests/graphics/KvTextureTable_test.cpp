// The texture table: rows from the game description, reference counts,
// loading from texture XML and from (fake) packed blocks, and release,
// with the recording renderer handing out fake resources.

#include "graphics/KvTextureTable.h"

#include "gamedata/KvGameDef.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvGraphicsResource.h"
#include "graphics/KvGraphicsTestPool.h"
#include "graphics/KvImageFixtures.h"
#include "graphics/KvTextureData.h"
#include "support/KvRecordingRenderer.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A game description holding only its textures list.
struct FakeGame {
    KvGameDef def{};
    std::vector<KvResourceRef> textures;
    std::u16string strings;

    void Add(u32 uid, const std::u16string& file) {
        // The offset is taken before the path is appended, so it marks the path's first character,
        // counted in char16_t units. A first path of 16 characters puts the second at 17, after
        // the terminating zero. A path added twice is stored twice, so any sharing of paths seen
        // in the table comes from the build.
        const u32 offset = static_cast<u32>(strings.size());
        strings += file;
        strings.push_back(0);
        textures.push_back({0, offset, uid});
    }
    const KvGameDef* Def() {
        // Count and pointers are set again on each call because Add can move the vector and the
        // string. A description returned earlier must not be used after another Add.
        def.textureCount = static_cast<u32>(textures.size());
        def.textures = textures.data();
        def.strings = strings.data();
        return &def;
    }
};

struct PackedSource {
    static std::vector<u8> block;
    static u32 loads;
    static std::vector<std::u16string> fatals;
    // Ignores the uid and gives out a fresh heap copy of the block on each call, with the byte
    // count as the result. The copy leaves the static block intact whatever the caller does to its
    // own.
    static u32 Load(u32 uid, void** out) {
        loads += 1;
        void* copy = KvHeap::Alloc(GeneralPool(), static_cast<u32>(block.size()), 0, KvAllocTag::Graphics, 4, 0);
        std::memcpy(copy, block.data(), block.size());
        *out = copy;
        return static_cast<u32>(block.size());
    }
    static bool Packed() { return true; }
    // Records the message and returns, so a test can also look at what the loader hands back after
    // a fatal error.
    static void Fatal(const char16_t* text, const char16_t* caption) {
        fatals.push_back(std::u16string(caption) + u": " + text);
    }
};
std::vector<u8> PackedSource::block;
u32 PackedSource::loads = 0;
std::vector<std::u16string> PackedSource::fatals;

KvFileSystem* testFileSystem = nullptr;
// The host hook takes no argument, so the fixture's file system has to be reached through a
// file-level pointer that SetUp sets.
KvFileSystem* TestFileSystem() {
    return testFileSystem;
}

class TextureTableTest : public kvgfx::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        ClearDrawTrace();
        KvFakeDevice::Clear();
        graphics.renderer = &renderer;
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
        testFileSystem = &game.fs;
        host.fileSystem = TestFileSystem;
        // These statics outlive a single test, so counts and messages must start from zero here.
        // The block itself is not reset; a test using the packed hooks fills it before acquiring.
        PackedSource::loads = 0;
        PackedSource::fatals.clear();
    }
    void TearDown() override {
        // The table's blocks come from the test pool, so they are freed before the base class
        // tears down.
        KvTextureTable::Free(&graphics);
        ClearDrawTrace();
        GraphicsTest::TearDown();
    }
    // Writes the XML and the 2 x 2 image it names. All four pixels have the same colour, so checks
    // on the texels do not depend on row order.
    void WriteTexture(const std::string& name, u32 colour) {
        game.WriteAnsi("textures/" + name + ".xml", "<texture revision=\"1\"><file>.\\images\\" + name +
                                                        ".tga</file></texture>");
        game.WriteBytes("images/" + name + ".tga", kvimg::Tga(2, 2, 32, std::vector<u32>(4, colour)));
    }
    // Counts creations since the trace was last cleared, including resources already released.
    // That makes it show whether an acquire loaded anew or reused a row's resource.
    i32 Created() const { return static_cast<i32>(DrawTraceWithPrefix("CreateGraphicsResource").size()); }

    kvtest::TempGame game;
    KvGraphics graphics{};
    KvRecordingRenderer renderer;
    FakeGame description;
};

TEST_F(TextureTableTest, RowsFollowTheListWithSharedPaths) {
    // The uids are deliberately out of order, so a table sorted by uid would fail the checks on
    // the rows.
    description.Add(7, u".\\textures\\a.xml");
    description.Add(3, u".\\textures\\b.xml");
    description.Add(9, u".\\textures\\a.xml");
    KvGraphics::BuildTextureTable(&graphics, description.Def());
    ASSERT_EQ(graphics.textureCount, 3);
    EXPECT_EQ(graphics.textureTable[0].uid, 7u);
    EXPECT_EQ(graphics.textureTable[1].uid, 3u);
    EXPECT_EQ(graphics.textureTable[2].uid, 9u);
    // The description holds this path at two offsets; equal offsets here mean that the build found
    // the duplicate and stored it once.
    EXPECT_EQ(graphics.textureTable[0].pathOffset, graphics.textureTable[2].pathOffset);
    EXPECT_EQ(std::u16string(graphics.texturePathPool + graphics.textureTable[1].pathOffset), u".\\textures\\b.xml");
    for (i32 i = 0; i < 3; ++i) {
        EXPECT_EQ(graphics.textureTable[i].resource, nullptr);
    }
    // The temporary pool is gone; only the two blocks remain, at the low end.
    EXPECT_EQ(HighEndInUse(), 0u);
    // Equal totals for the Graphics tag and for all tags mean that no block with another tag was
    // left behind by the build.
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::Graphics), KvHeap::BytesInUse(&pool, KvAllocTag::All));

    // Building again replaces the table.
    FakeGame other;
    other.Add(1, u".\\x.xml");
    // There is no Free between the two builds, so the second one has to cope with a table that is
    // already there.
    KvGraphics::BuildTextureTable(&graphics, other.Def());
    EXPECT_EQ(graphics.textureCount, 1);
    EXPECT_EQ(graphics.textureTable[0].uid, 1u);
}

TEST_F(TextureTableTest, ReferenceCountsAndReload) {
    WriteTexture("grass", 0xFF00AA00);
    description.Add(7, u".\\textures\\grass.xml");
    KvGraphics::BuildTextureTable(&graphics, description.Def());
    // Measured after the table is built, so the later comparison covers just what acquiring and
    // releasing a texture adds and gives back.
    const u32 lowBefore = KvHeap::BytesInUse(&pool, KvAllocTag::All);

    KvGraphicsResource* first = KvGraphics::AcquireTexture(&graphics, 7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->referenceCount, 1);
    ASSERT_NE(first->data, nullptr);
    EXPECT_EQ(first->data->width, 2);
    EXPECT_EQ(first->data->textureSetCount, 1);
    EXPECT_EQ(first->palettes, nullptr);
    ASSERT_EQ(first->deviceTextureCount, 1);
    EXPECT_EQ(KvFakeDevice::Find(first->deviceTextures[0])->texels, std::vector<u32>(4, 0xFF00AA00));
    // The whole trace is compared, which fixes the order as well: the resource is created first
    // and its textures are made on it afterwards.
    EXPECT_EQ(DrawTrace(), (std::vector<std::string>{"CreateGraphicsResource res1", "CreateTextures res1 1"}));

    KvGraphicsResource* second = KvGraphics::AcquireTexture(&graphics, 7);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->referenceCount, 2);
    EXPECT_EQ(Created(), 1);

    // The count goes from 2 to 1, so the resource stays alive and may still be read through the
    // pointer.
    KvGraphics::ReleaseTexture(&graphics, first);
    EXPECT_EQ(first->referenceCount, 1);
    EXPECT_EQ(graphics.textureTable[0].resource, first);
    EXPECT_EQ(KvFakeDevice::LiveCount(), 1);

    // The count reaches 0 and the resource is destroyed. From here on first dangles, so the checks
    // go through the table, the device and the pool.
    KvGraphics::ReleaseTexture(&graphics, first);
    EXPECT_EQ(graphics.textureTable[0].resource, nullptr);
    EXPECT_EQ(KvFakeDevice::LiveCount(), 0);
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::All), lowBefore);

    KvGraphicsResource* third = KvGraphics::AcquireTexture(&graphics, 7);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->referenceCount, 1);
    // A new resource could get the old address, so comparing pointers would prove nothing; the
    // second creation in the trace shows that the texture was loaded again.
    EXPECT_EQ(Created(), 2);
    KvGraphics::ReleaseTexture(&graphics, third);
}

TEST_F(TextureTableTest, NewResourcesTakeTheCurrentTextureSet) {
    WriteTexture("grass", 0xFF00AA00);
    description.Add(7, u".\\textures\\grass.xml");
    KvGraphics::BuildTextureTable(&graphics, description.Def());
    // The renderer's set number is taken over unchanged even when the texture lacks that set; the
    // fallback happens when the set to draw is chosen.
    renderer.textureSetForNew = 2;
    KvGraphicsResource* resource = KvGraphics::AcquireTexture(&graphics, 7);
    EXPECT_EQ(resource->textureSetInUse, 2);
    // The texture has one set only: set 0 is drawn.
    EXPECT_EQ(KvGraphicsResource::SetToDraw(resource), 0);
    KvGraphics::ReleaseTexture(&graphics, resource);
}

TEST_F(TextureTableTest, UnknownUidGivesNullAndAnError) {
    description.Add(7, u".\\textures\\grass.xml");
    KvGraphics::BuildTextureTable(&graphics, description.Def());
    EXPECT_EQ(KvGraphics::AcquireTexture(&graphics, 99), nullptr);
    EXPECT_EQ(kvgfx::LogLines(), std::vector<std::string>{"EROR:Unknown texture uid 99"});
    EXPECT_EQ(Created(), 0);
    // Releasing null or a resource the table never handed out changes nothing.
    KvGraphics::ReleaseTexture(&graphics, nullptr);
    KvFakeGraphicsResource* stray = KvFakeGraphicsResource::Create("stray");
    // With a count of 1, a release that wrongly accepted this resource would drop it to 0 and
    // destroy it.
    stray->referenceCount = 1;
    KvGraphics::ReleaseTexture(&graphics, stray);
    EXPECT_EQ(stray->referenceCount, 1);
    // The table does not own this resource, so the test frees it itself.
    KvHeap::FreePtr(GeneralPool(), stray);
}

TEST_F(TextureTableTest, MissingTextureXmlStillGivesAResourceWithoutTextures) {
    description.Add(4, u".\\textures\\nothing.xml");
    KvGraphics::BuildTextureTable(&graphics, description.Def());
    // The XML file is not on disk, yet the caller gets a counted resource with an empty data
    // block, which has to be released like any other.
    KvGraphicsResource* resource = KvGraphics::AcquireTexture(&graphics, 4);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->data->textureSetCount, 0);
    EXPECT_EQ(resource->deviceTextureCount, 0);
    KvGraphics::ReleaseTexture(&graphics, resource);
}

// A packed block with one swap set: 1-byte texels and a blank device texture.
std::vector<u8> PackedSwapBlock() {
    // The parts follow one another without gaps: header to 1100, swap set to 1124, option to 1132,
    // four texels to 1136 and the names to 1144.
    std::vector<u8> bytes(1100 + 24 + 8 + 4 + 8, 0);
    KvTextureData header = {};
    header.swapSetCount = 1;
    header.width = 2;
    header.height = 2;
    header.textureSetCount = 1;
    header.defaultPaletteCount = 2;
    header.defaultPalette[1] = 0xFF0000FF;
    std::memcpy(bytes.data(), &header, sizeof(header));
    KvSwapSet set = {0, 0, 0, 1, 1, nullptr};
    std::memcpy(bytes.data() + 1100, &set, sizeof(set));
    // The 2 is where "b" starts in the name pool, counted in characters: a, 0, b, 0.
    KvSwapOption option = {2, 0xFFFF0000};
    std::memcpy(bytes.data() + 1124, &option, sizeof(option));
    // Palette indices row by row, so the texel at x 1, y 0 is 1.
    const u8 indices[4] = {0, 1, 1, 0};
    std::memcpy(bytes.data() + 1132, indices, 4);
    const char16_t names[4] = {u'a', 0, u'b', 0};
    std::memcpy(bytes.data() + 1136, names, 8);
    return bytes;
}

TEST_F(TextureTableTest, PackedTextureWithSwapsKeepsIndicesAndGetsABlankTexture) {
    host.gameIsPacked = PackedSource::Packed;
    host.loadPackedTexture = PackedSource::Load;
    host.fatal = PackedSource::Fatal;
    PackedSource::block = PackedSwapBlock();
    // In a packed game the block is fetched by uid, so this path leads to no file and is not
    // needed.
    description.Add(12, u"unused");
    KvGraphics::BuildTextureTable(&graphics, description.Def());
    KvGraphicsResource* resource = KvGraphics::AcquireTexture(&graphics, 12);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(PackedSource::loads, 1u);
    EXPECT_EQ(KvTextureData::TexelBytes(resource->data), 1u);
    EXPECT_EQ(KvTextureData::Texel(resource->data, 0, 1, 0), 1u);
    EXPECT_EQ(KvGraphicsResource::FindSwap(resource, u"a"), 0);
    EXPECT_EQ(KvGraphicsResource::GetSwapColour(resource, 0, u"b"), 0xFFFF0000u);
    // The prefix would also match CreateTextures, so this list shows too that the palette indices
    // were not uploaded as ready-made texels.
    EXPECT_EQ(DrawTraceWithPrefix("Create"),
              (std::vector<std::string>{"CreateGraphicsResource res1", "CreateBlankTexture res1"}));
    EXPECT_TRUE(PackedSource::fatals.empty());
    KvGraphics::ReleaseTexture(&graphics, resource);
}

TEST_F(TextureTableTest, DamagedPackedBlockIsFatal) {
    host.gameIsPacked = PackedSource::Packed;
    host.loadPackedTexture = PackedSource::Load;
    host.fatal = PackedSource::Fatal;
    PackedSource::block = PackedSwapBlock();
    // One more than the eight sets a texture can hold, so the block must be rejected before the
    // count is used.
    const i32 nine = 9;
    std::memcpy(PackedSource::block.data() + 68, &nine, 4);      // 9 texture sets
    description.Add(12, u"unused");
    KvGraphics::BuildTextureTable(&graphics, description.Def());
    KvGraphicsResource* resource = KvGraphics::AcquireTexture(&graphics, 12);
    EXPECT_EQ(PackedSource::fatals, std::vector<std::u16string>{u"KvEngine: Failure uncompressing resource: 12"});
    // Were the fatal handler to return, the texture is empty.
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->data->textureSetCount, 0);
    KvGraphics::ReleaseTexture(&graphics, resource);
}

}
