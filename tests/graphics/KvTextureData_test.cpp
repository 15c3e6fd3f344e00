// The texture block's relocation and checks, the resource's colour-swap
// operations and palettes, and the transparency tile map, on blocks built
// byte by byte as the packed game stores them.

#include "graphics/KvTextureData.h"

#include "graphics/KvGraphicsResource.h"
#include "graphics/KvGraphicsTestPool.h"
#include "support/KvRecordingRenderer.h"

#include "core/KvHeap.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A packed-style block: header, swap sets with their options, tile map,
// planes and a UTF-16 name pool, with the pointer fields left stale.
struct BlockLayout {
    // Texels of a single texture set; every set in a block has the same size.
    i32 width = 0;
    i32 height = 0;
    i32 sets = 0;
    i32 mapColumns = 0;
    i32 mapRows = 0;
    // One byte per entry, row by row. The list is copied as it stands, so its length has to equal
    // mapColumns * mapRows for a valid block.
    std::vector<u8> tileMap;
    struct Swap {
        std::u16string name;
        // The palette entry whose colour an option of this set replaces.
        i32 paletteIndex;
        std::vector<std::pair<std::u16string, u32>> options;
    };
    std::vector<Swap> swaps;
    std::vector<u32> defaultPalette;
};

// Turns a layout into one unbroken run of bytes: header, swap sets, options, tile map, planes,
// names. No padding goes between the parts, so planes may start at an odd address. Expected
// offsets in the tests are sums of the part sizes, so a change of order or size here has to be
// carried into them.
class Block {
public:
    explicit Block(const BlockLayout& layout) {
        std::u16string pool;
        // Returns where the name starts, counted in UTF-16 units and not in bytes, with a zero
        // unit after each name. For "hair" then "red" the offsets are 0 and 5. Equal names are
        // stored again rather than shared.
        auto intern = [&pool](const std::u16string& text) {
            const u32 offset = static_cast<u32>(pool.size());
            pool += text;
            pool.push_back(0);
            return offset;
        };
        std::vector<KvSwapSet> sets;
        std::vector<KvSwapOption> options;
        // The options of all sets go into one flat run in set order. A set's own options are then
        // found by adding up the counts of the sets before it.
        for (const BlockLayout::Swap& swap : layout.swaps) {
            KvSwapSet set = {};
            set.name = intern(swap.name);
            set.paletteIndex = swap.paletteIndex;
            set.optionCount = static_cast<i32>(swap.options.size());
            // A made-up address that must never be followed; FixPointers has to replace it, and
            // the offset checks would show if it did not.
            set.options = reinterpret_cast<KvSwapOption*>(0xDEAD0000);
            sets.push_back(set);
            for (const auto& option : swap.options) {
                options.push_back({intern(option.first), option.second});
            }
        }
        // Without swap sets a texel is a 4-byte colour; with them it is a 1-byte palette index.
        const u32 texel = layout.swaps.empty() ? 4 : 1;
        const size_t planeBytes = static_cast<size_t>(layout.width) * layout.height * texel;
        KvTextureData header = {};
        header.swapSetCount = static_cast<i32>(sets.size());
        header.tileMapColumns = layout.mapColumns;
        header.tileMapRows = layout.mapRows;
        header.width = layout.width;
        header.height = layout.height;
        header.textureSetCount = layout.sets;
        header.defaultPaletteCount = static_cast<i32>(layout.defaultPalette.size());
        // The header's palette is a fixed array and the loop does not check against its length, so
        // a layout must stay within it.
        for (size_t i = 0; i < layout.defaultPalette.size(); ++i) {
            header.defaultPalette[i] = layout.defaultPalette[i];
        }
        header.swapSets = reinterpret_cast<KvSwapSet*>(0x1234);
        bytes.resize(sizeof(header));
        std::memcpy(bytes.data(), &header, sizeof(header));
        Append(sets.data(), sets.size() * sizeof(KvSwapSet));
        Append(options.data(), options.size() * sizeof(KvSwapOption));
        Append(layout.tileMap.data(), layout.tileMap.size());
        planesOffset = bytes.size();
        for (i32 s = 0; s < layout.sets; ++s) {
            for (size_t i = 0; i < planeBytes; ++i) {
                // The bytes count upwards from 16 times the set number, so a wrong offset shows in
                // the value. Texel 1 of set 1 in 4-byte form takes bytes 4 to 7, which are 0x14 to
                // 0x17, and reads as 0x17161514 in little-endian order.
                bytes.push_back(static_cast<u8>(s * 16 + i));
            }
        }
        poolOffset = bytes.size();
        // The pool size counts 2-byte units, hence the doubling.
        Append(pool.data(), pool.size() * 2);
    }
    // The block in the General Pool, as the packed loader leaves it.
    KvTextureData* Load() const {
        // Each call makes a new allocation that the caller has to free. The copy is what gets
        // relocated, so the bytes kept here stay in their packed form and can be loaded again.
        void* block = KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes.size()), 0, KvAllocTag::Graphics, 4, 0);
        std::memcpy(block, bytes.data(), bytes.size());
        return static_cast<KvTextureData*>(block);
    }
    std::vector<u8> bytes;
    size_t planesOffset = 0;
    size_t poolOffset = 0;

private:
    // An empty part adds nothing, so the next part starts exactly where it would have.
    void Append(const void* data, size_t size) {
        const u8* p = static_cast<const u8*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
};

class TextureDataTest : public kvgfx::GraphicsTest {
protected:
    // The trace and the fake device are cleared before the base class takes down its own state, so
    // textures from one test cannot be found by the next.
    void TearDown() override {
        ClearDrawTrace();
        KvFakeDevice::Clear();
        GraphicsTest::TearDown();
    }
    // A fake resource holding a valid, relocated block of that layout.
    KvFakeGraphicsResource* MakeResource(const BlockLayout& layout) {
        Block block(layout);
        KvTextureData* data = block.Load();
        // Validation comes before FixPointers, which works from the counts in the header. EXPECT
        // is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(KvTextureData::IsValidBlock(data, static_cast<u32>(block.bytes.size())));
        KvTextureData::FixPointers(data);
        KvFakeGraphicsResource* resource = KvFakeGraphicsResource::Create("tex");
        // From here the resource holds the loaded block, and Free gives it back through
        // ReleaseData. The Block itself can go out of scope.
        resource->data = data;
        return resource;
    }
    void Free(KvGraphicsResource* resource) {
        // Destroying the head moves the list on to the next palette, so the loop ends when the
        // list is empty. Palettes and data go first, while the resource that holds them still
        // exists.
        while (resource->palettes != nullptr) {
            KvGraphicsResource::DestroyPalette(resource, resource->palettes);
        }
        KvGraphicsResource::ReleaseData(resource);
        KvHeap::FreePtr(GeneralPool(), resource);
    }
};

// Offsets in the tests are in bytes, so the arithmetic has to be done on a byte pointer.
const u8* At(const void* base, size_t offset) {
    return static_cast<const u8*>(base) + offset;
}

TEST_F(TextureDataTest, FixPointersLaysOutPartsAfterTheHeader) {
    // No swap sets, 2 sets of 4 x 2 texels, a 3 x 1 tile map: planes at
    // 1100 + 3 and 1100 + 3 + 32; the pool after them.
    BlockLayout layout;
    layout.width = 4;
    layout.height = 2;
    layout.sets = 2;
    layout.mapColumns = 3;
    layout.mapRows = 1;
    layout.tileMap = {0, 1, 0};
    Block block(layout);
    KvTextureData* data = block.Load();
    ASSERT_TRUE(KvTextureData::IsValidBlock(data, static_cast<u32>(block.bytes.size())));
    KvTextureData::FixPointers(data);
    // With no swap sets that part takes no room, so the swap sets and the tile map share the same
    // address right after the header.
    EXPECT_EQ(reinterpret_cast<const u8*>(data->swapSets), At(data, 1100));
    EXPECT_EQ(data->tileMap, At(data, 1100));
    EXPECT_EQ(data->planes[0], At(data, 1103));
    // One plane is 4 * 2 * 4 = 32 bytes, so the second starts at 1103 + 32 = 1135 and the names at
    // 1135 + 32 = 1167.
    EXPECT_EQ(data->planes[1], At(data, 1135));
    // Plane pointers past the set count must be null and not keep an old value.
    EXPECT_EQ(data->planes[2], nullptr);
    EXPECT_EQ(reinterpret_cast<const u8*>(data->namePool), At(data, 1167));
    // The planes are unaligned; texels are read whole.
    EXPECT_EQ(KvTextureData::Texel(data, 1, 1, 0), 0x17161514u);
    KvHeap::FreePtr(GeneralPool(), data);
}

TEST_F(TextureDataTest, FixPointersWithSwapSetsUsesOneBytePerTexel) {
    // Two swap sets with 3 and 1 options: options after 48 bytes of sets,
    // the second set's options 24 bytes after the first's.
    BlockLayout layout;
    layout.width = 2;
    layout.height = 2;
    layout.sets = 1;
    layout.swaps = {{u"hair", 3, {{u"red", 0xFFFF0000}, {u"green", 0xFF00FF00}, {u"blue", 0xFF0000FF}}},
                  {u"skin", 7, {{u"pale", 0xFFEEDDCC}}}};
    Block block(layout);
    KvTextureData* data = block.Load();
    ASSERT_TRUE(KvTextureData::IsValidBlock(data, static_cast<u32>(block.bytes.size())));
    KvTextureData::FixPointers(data);
    // Two sets of 24 bytes end at 1100 + 48 = 1148. The first set's three options of 8 bytes each
    // put the second set's at 1172, and its single option ends at 1180.
    EXPECT_EQ(reinterpret_cast<const u8*>(data->swapSets[0].options), At(data, 1148));
    EXPECT_EQ(reinterpret_cast<const u8*>(data->swapSets[1].options), At(data, 1172));
    EXPECT_EQ(data->planes[0], At(data, 1180));
    // The plane is 2 * 2 * 1 = 4 bytes long, because texels are palette indices here; at 4 bytes
    // each the names would start at 1196.
    EXPECT_EQ(reinterpret_cast<const u8*>(data->namePool), At(data, 1184));
    // Column 1 of row 1 is texel 1 * 2 + 1 = 3, and in set 0 byte 3 holds the value 3.
    EXPECT_EQ(KvTextureData::Texel(data, 0, 1, 1), 3u);
    KvHeap::FreePtr(GeneralPool(), data);
}

TEST_F(TextureDataTest, FixPointersWithoutPlanesPutsThePoolAfterTheTileMap) {
    // Each round makes one of width, height and set count zero and leaves the other two set. Any
    // one of them is enough to mean there are no planes.
    for (int zero = 0; zero < 3; ++zero) {
        BlockLayout layout;
        layout.width = zero == 0 ? 0 : 4;
        layout.height = zero == 1 ? 0 : 4;
        layout.sets = zero == 2 ? 0 : 1;
        layout.mapColumns = 2;
        layout.mapRows = 1;
        layout.tileMap = {1, 1};
        Block block(layout);
        KvTextureData* data = block.Load();
        ASSERT_TRUE(KvTextureData::IsValidBlock(data, static_cast<u32>(block.bytes.size())));
        KvTextureData::FixPointers(data);
        EXPECT_EQ(data->planes[0], nullptr);
        // 1100 bytes of header and 2 of tile map.
        EXPECT_EQ(reinterpret_cast<const u8*>(data->namePool), At(data, 1102));
        KvHeap::FreePtr(GeneralPool(), data);
    }
}

TEST_F(TextureDataTest, IsValidBlockRefusesCountsTheBlockCannotHold) {
    // The parts of this block start at 1100 (swap set), 1124 (option), 1132 (tile map), 1136
    // (plane) and 1140 (names). Its two names take 9 units or 18 bytes, which makes 1158 bytes in
    // all. The offsets in the cases below depend on this.
    BlockLayout layout;
    layout.width = 2;
    layout.height = 2;
    layout.sets = 1;
    layout.mapColumns = 2;
    layout.mapRows = 2;
    layout.tileMap = {0, 0, 0, 1};
    layout.swaps = {{u"hair", 3, {{u"red", 0xFFFF0000}}}};
    layout.defaultPalette = {1, 2, 3, 4};
    const Block good(layout);
    const u32 size = static_cast<u32>(good.bytes.size());
    // The untouched block has to pass, so that each refusal below comes from the one thing that
    // case changes.
    ASSERT_TRUE(KvTextureData::IsValidBlock(good.bytes.data(), size));
    struct Case {
        const char* what;
        size_t offset;      // of an i32 in the block
        i32 value;
        u32 cut;            // bytes taken off the end
    };
    // Nine sets break the limit on the count. Eight sets are within it but need 8 * 4 = 32 bytes
    // from 1136, which ends at 1168, past the end at 1158. The huge counts also overflow when
    // multiplied in 32 bits: 0x40000000 columns by 2 rows is 0x80000000, beyond a signed value.
    // The header cut leaves 1099 bytes, one too few.
    const Case kCases[] = {
        {"9 texture sets", 68, 9, 0},
        {"negative set count", 68, -1, 0},
        {"planes past the end", 68, 8, 0},
        {"swap set count beyond the block", 4, 100000, 0},
        {"negative swap set count", 4, -2, 0},
        {"palette count 257", 1096, 257, 0},
        {"tile map wider than the block", 12, 0x40000000, 0},
        {"negative tile map rows", 16, -1, 0},
        {"negative width", 28, -4, 0},
        {"palette index 256", 1100 + 12, 256, 0},
        {"option count beyond the block", 1100 + 16, 0x10000000, 0},
        {"set name past the pool", 1100 + 4, 1000, 0},
        {"option name past the pool", 1124, 1000, 0},
        {"pool cut inside the last name", 0, 0, 2},
        {"header cut", 0, 0, size - 1099},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = good.bytes;
        // A case either overwrites one field or shortens the block. With a cut, the offset and
        // value are ignored.
        if (c.cut == 0) {
            std::memcpy(bytes.data() + c.offset, &c.value, 4);
        }
        // The cut is made in the size passed and not in the buffer, so the check has to go by the
        // size it is told.
        EXPECT_FALSE(KvTextureData::IsValidBlock(bytes.data(), size - c.cut));
    }
    EXPECT_FALSE(KvTextureData::IsValidBlock(nullptr, 0));
}

TEST_F(TextureDataTest, CellHasTransparencyCoversEightPixelEntries) {
    // A 10 x 5 map with one transparent entry at column 7, row 3.
    BlockLayout layout;
    layout.mapColumns = 10;
    layout.mapRows = 5;
    layout.tileMap.assign(50, 0);
    // Entries run row by row, so column 7 of row 3 is entry 37.
    layout.tileMap[3 * 10 + 7] = 1;
    KvFakeGraphicsResource* resource = MakeResource(layout);
    struct Case {
        i32 column;
        i32 row;
        i32 cellSize;
        i32 expected;
    };
    // A cell of cellSize pixels covers n = cellSize / 8 entries each way, rounded down, starting
    // at column * n and row * n. Size 23 gives n = 2, like 16. An entry outside the map counts as
    // transparent, so a cell that reaches over an edge answers 1 even where the map itself holds
    // zeros.
    const Case kCases[] = {
        {3, 1, 16, 1},      // entries 6-7 of rows 2-3: (7, 3) is set
        {2, 1, 16, 0},      // entries 4-5 of rows 2-3
        {7, 3, 8, 1},       // n = 1: the entry itself
        {6, 3, 8, 0},
        {3, 1, 23, 1},      // n = 2 still
        {1, 0, 32, 1},      // n = 4: entries 4-7 of rows 0-3 hold (7, 3)
        {0, 0, 32, 0},      // entries 0-3 of rows 0-3
        {0, 0, 4, 0},       // n = 0 looks at nothing
        {5, 0, 16, 1},      // columns 10-11 lie outside the map
        {0, 2, 16, 1},      // rows 4-5: row 5 lies outside
        {-1, 0, 8, 1},      // a negative column is outside too
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.row << " size " << c.cellSize);
        EXPECT_EQ(KvGraphicsResource::CellHasTransparency(resource, c.column, c.row, c.cellSize), c.expected);
    }
    Free(resource);
}

TEST_F(TextureDataTest, CellHasTransparencyOnAnEmptyMapReadsNothing) {
    BlockLayout layout;
    KvFakeGraphicsResource* resource = MakeResource(layout);
    // The map has no entries, so entry (0, 0) is already outside and counts as transparent. Size 7
    // gives n = 0, so no entry is looked at and the answer is 0.
    EXPECT_EQ(KvGraphicsResource::CellHasTransparency(resource, 0, 0, 16), 1);
    EXPECT_EQ(KvGraphicsResource::CellHasTransparency(resource, 0, 0, 7), 0);
    Free(resource);
}

// "red" appears twice with different colours, so a lookup shows which of them it found. Default
// colour i ends in i + 1, so entry 3 holds 0xFF000004 and a lookup that is off by one gives a
// different value.
BlockLayout SwapLayout() {
    BlockLayout layout;
    layout.width = 2;
    layout.height = 1;
    layout.sets = 1;
    layout.swaps = {{u"hair", 3, {{u"red", 0xFFFF0000}, {u"green", 0xFF00FF00}, {u"red", 0xFF880000}}},
                  {u"skin", 5, {{u"pale", 0xFFEEDDCC}}}};
    layout.defaultPalette = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006};
    return layout;
}

TEST_F(TextureDataTest, SwapLookups) {
    KvFakeGraphicsResource* resource = MakeResource(SwapLayout());
    // Names must match in full and in case; a prefix is not enough. An unknown name gives -1.
    EXPECT_EQ(KvGraphicsResource::FindSwap(resource, u"hair"), 0);
    EXPECT_EQ(KvGraphicsResource::FindSwap(resource, u"skin"), 1);
    EXPECT_EQ(KvGraphicsResource::FindSwap(resource, u"Hair"), -1);
    EXPECT_EQ(KvGraphicsResource::FindSwap(resource, u"hai"), -1);
    // "<default>" gives the default palette's colour at the set's index 3.
    EXPECT_EQ(KvGraphicsResource::GetSwapColour(resource, 0, u"<default>"), 0xFF000004u);
    EXPECT_EQ(KvGraphicsResource::GetSwapColour(resource, 0, u"red"), 0xFFFF0000u);   // the first "red"
    EXPECT_EQ(KvGraphicsResource::GetSwapColour(resource, 1, u"pale"), 0xFFEEDDCCu);
    // An option is searched for in the given set alone, and "pale" belongs to the other one. Zero
    // stands for not found, as it does for a set index that is negative or past the last set.
    EXPECT_EQ(KvGraphicsResource::GetSwapColour(resource, 0, u"pale"), 0u);
    EXPECT_EQ(KvGraphicsResource::GetSwapColour(resource, 2, u"red"), 0u);
    EXPECT_EQ(KvGraphicsResource::GetSwapColour(resource, -1, u"red"), 0u);
    Free(resource);
}

TEST_F(TextureDataTest, PaletteStartsFromTheDefaultColoursAndUploadsOnlyWhenDirty) {
    KvFakeGraphicsResource* resource = MakeResource(SwapLayout());
    KvPalette* palette = resource->CreatePalette();
    ASSERT_TRUE(IsPalette(palette));
    EXPECT_EQ(resource->palettes, palette);
    EXPECT_EQ(palette->colours[5], 0xFF000006u);
    EXPECT_EQ(palette->colours[6], 0u);      // past the default palette's count
    EXPECT_EQ(palette->dirty, 0);
    // Creation has already uploaded the palette once and cleared the flag, so the explicit upload
    // that follows must be skipped.
    EXPECT_EQ(resource->paletteUploads, 1);
    resource->UploadPalette(palette);
    EXPECT_EQ(resource->paletteUploads, 1);

    struct Step {
        const char16_t* set;
        const char16_t* option;
        i32 index;
        u32 colour;
        bool dirty;
    };
    // The steps run in order on one palette, so an unchanged colour is the one left by an earlier
    // step: "purple" keeps the green. Choosing "<default>" right after a null option sets the same
    // colour again and still marks the palette dirty.
    const Step kSteps[] = {
        {u"hair", u"green", 3, 0xFF00FF00, true},
        {u"hair", u"purple", 3, 0xFF00FF00, false},      // unknown option: unchanged
        {u"hair", u"", 3, 0xFF000004, true},             // empty: the default colour
        {u"hair", u"red", 3, 0xFFFF0000, true},
        {u"hair", nullptr, 3, 0xFF000004, true},
        {u"hair", u"<default>", 3, 0xFF000004, true},
        {u"skin", u"pale", 5, 0xFFEEDDCC, true},
        {u"eyes", u"red", 3, 0xFF000004, false},         // unknown set: unchanged
    };
    for (const Step& s : kSteps) {
        // Cleared before each step, so the flag tells about that step alone.
        palette->dirty = 0;
        KvGraphicsResource::SelectSwapOption(resource, palette, s.set, s.option);
        EXPECT_EQ(palette->colours[s.index], s.colour);
        EXPECT_EQ(palette->dirty != 0, s.dirty);
    }
    // The upload forces alpha and lays colour i at (i % 16, i / 16).
    palette->colours[0x35] = 0x00123456;
    // Writing a colour directly does not go through SelectSwapOption, so the flag has to be set by
    // hand or the upload would be skipped.
    palette->dirty = 1;
    resource->UploadPalette(palette);
    const KvFakeTexture* texture = KvFakeDevice::Find(palette->texture);
    ASSERT_NE(texture, nullptr);
    // Index 0x35 is 53: 53 % 16 = 5 and 53 / 16 = 3, so it lands in column 5 of row 3. Its alpha
    // of 0 becomes 0xFF.
    EXPECT_EQ(texture->texels[3 * 16 + 5], 0xFF123456u);
    // Entry 5 still has the colour that the "pale" step put there.
    EXPECT_EQ(texture->texels[5], 0xFFEEDDCCu);
    EXPECT_EQ(palette->dirty, 0);
    Free(resource);
}

TEST_F(TextureDataTest, NoPaletteMeansNothingChanges) {
    BlockLayout layout;
    layout.width = 1;
    layout.height = 1;
    layout.sets = 1;
    KvFakeGraphicsResource* resource = MakeResource(layout);
    // The layout has no swap sets, so there is nothing to recolour and the caller gets the
    // kNoPalette marker instead of a palette. The three calls after this must accept that marker
    // without reading through it.
    EXPECT_EQ(resource->CreatePalette(), kNoPalette);
    KvGraphicsResource::SelectSwapOption(resource, kNoPalette, u"hair", u"red");
    resource->UploadPalette(kNoPalette);
    KvGraphicsResource::DestroyPalette(resource, kNoPalette);
    EXPECT_EQ(resource->palettes, nullptr);
    // A skipped upload must not be counted either.
    EXPECT_EQ(resource->paletteUploads, 0);
    Free(resource);

    // A swap texture's selection without a palette still changes nothing.
    resource = MakeResource(SwapLayout());
    KvGraphicsResource::SelectSwapOption(resource, kNoPalette, u"hair", u"red");
    Free(resource);
}

TEST_F(TextureDataTest, DestroyPaletteUnlinksOnlyItsOwnPalettes) {
    KvFakeGraphicsResource* a = MakeResource(SwapLayout());
    KvFakeGraphicsResource* b = MakeResource(SwapLayout());
    KvPalette* first = a->CreatePalette();
    KvPalette* second = a->CreatePalette();
    KvPalette* other = b->CreatePalette();
    // New palettes are put at the head of the list, so the later one comes first and points to the
    // earlier.
    EXPECT_EQ(a->palettes, second);
    EXPECT_EQ(second->next, first);
    KvGraphicsResource::DestroyPalette(a, other);       // not a's: left alone
    EXPECT_EQ(b->palettes, other);
    EXPECT_FALSE(KvFakeDevice::Find(other->texture)->released);
    // Taken before the palette is destroyed, because its fields must not be read afterwards.
    const KvDeviceTexture* firstTexture = first->texture;
    KvGraphicsResource::DestroyPalette(a, first);
    EXPECT_EQ(a->palettes, second);
    // The first palette was at the tail, so the one before it must now end the list.
    EXPECT_EQ(second->next, nullptr);
    // The fake device keeps a released texture on record with a flag, which lets the test ask
    // about it after the release.
    EXPECT_TRUE(KvFakeDevice::Find(firstTexture)->released);
    Free(a);
    Free(b);
}

TEST_F(TextureDataTest, CreateFromPixelsMakesOneSetRightAfterTheHeader) {
    std::vector<u32> pixels(16 * 24);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Every pixel gets its own value, so a shifted or transposed copy cannot pass.
        pixels[i] = 0xFF000000u | static_cast<u32>(i);
    }
    const u32 before = KvHeap::BytesInUse(&pool, KvAllocTag::Graphics);
    KvFakeGraphicsResource* resource = KvFakeGraphicsResource::Create("cursor");
    // The resource is measured on its own first, so its bytes can be taken off the total below.
    const u32 resourceBytes = KvHeap::BytesInUse(&pool, KvAllocTag::Graphics) - before;
    KvGraphicsResource::CreateFromPixels(resource, 16, 24, pixels.data());
    const KvTextureData* data = resource->data;
    // 1100 is the header and 1536 is 16 * 24 * 4 bytes of pixels. The pool counts 20 bytes more
    // than these, 2656 in all.
    EXPECT_EQ(KvHeap::BytesInUse(&pool, KvAllocTag::Graphics) - before - resourceBytes, 20u + 1100 + 1536);
    EXPECT_EQ(data->textureSetCount, 1);
    EXPECT_EQ(data->width, 16);
    EXPECT_EQ(data->height, 24);
    EXPECT_EQ(data->swapSetCount, 0);
    EXPECT_EQ(data->planes[0], reinterpret_cast<const u8*>(data) + 1100);
    // Column 3 of row 2 is pixel 2 * 16 + 3 = 35.
    EXPECT_EQ(KvTextureData::Texel(data, 0, 3, 2), 0xFF000000u | 35);
    ASSERT_EQ(resource->deviceTextureCount, 1);
    // The device texture is made by the same call and must hold the pixels unchanged.
    EXPECT_EQ(KvFakeDevice::Find(resource->deviceTextures[0])->texels, pixels);
    Free(resource);

    // No pixels, or a size out of range: data without a texture set.
    resource = KvFakeGraphicsResource::Create("none");
    // A width of 0x10000 is 65536, while the buffer holds 384 pixels, so the size has to be
    // refused before any pixel is read.
    KvGraphicsResource::CreateFromPixels(resource, 0x10000, 1, pixels.data());
    // The data block is still created, so code that reads resource->data needs no null check after
    // a refusal.
    EXPECT_EQ(resource->data->textureSetCount, 0);
    EXPECT_EQ(resource->deviceTextureCount, 0);
    Free(resource);
}

TEST_F(TextureDataTest, SetToDrawFallsBackToSetZero) {
    KvFakeGraphicsResource* resource = KvFakeGraphicsResource::Create("sets");
    resource->deviceTextureCount = 2;
    // Made-up values that are not null and are never followed; SetToDraw needs to see which slots
    // are filled, not what they point to.
    resource->deviceTextures[0] = reinterpret_cast<KvDeviceTexture*>(1);
    resource->deviceTextures[1] = reinterpret_cast<KvDeviceTexture*>(2);
    // With two textures, sets 0 and 1 are drawn as asked. Set 2 is the first without a texture,
    // and 8 and -1 stand for values too large and negative; these all fall back to 0.
    const i32 kSets[] = {0, 1, 2, 7, 8, -1};
    const i32 kDrawn[] = {0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        resource->textureSetInUse = kSets[i];
        EXPECT_EQ(KvGraphicsResource::SetToDraw(resource), kDrawn[i]) << kSets[i];
    }
    // The count goes back to zero so that nothing takes the made-up pointers for textures. The
    // resource has neither data nor palettes, so freeing its own memory is enough.
    resource->deviceTextureCount = 0;
    KvHeap::FreePtr(GeneralPool(), resource);
}

}
