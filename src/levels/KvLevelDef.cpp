// The level loader: level XML into one KvLevelDef block, the check of a
// block from outside, and relocation.
//
// The XML is walked twice. The first walk validates every item, interns the
// strings in reading order, counts the tiles stacked on each cell to find
// each block's plane count, and sums the block's size in 64 bits; the
// second walk, with the same decisions and no warnings, writes the parts
// straight into the final block. Only a cell-count buffer per block, the
// plane counts and a texture lookup table are working storage.

#include "levels/KvLevelDef.h"

#include "core/KvArray.h"
#include "core/KvHeap.h"
#include "core/KvNameHash.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvXmlDoc.h"
#include "gamedata/KvXmlFields.h"
#include "graphics/KvGraphicsResource.h"

#include <cstdarg>
#include <cstring>

namespace {

// More warnings than this from one file are counted, not shown.
constexpr i32 kMaxWarnings = 32;

// Copied byte by byte because tags follow the previous block's bitmap, whose length is any number
// of bytes. After a block of one cell the next tags start one byte further on, at an address a
// plain u32 read could not rely on.
u32 ReadU32(const u8* p) {
    u32 value;
    std::memcpy(&value, p, 4);
    return value;
}

void WriteU32(u8* p, u32 value) {
    std::memcpy(p, &value, 4);
}

// a x b, or kMaxBlockBytes + 1 when it is larger; both at most that bound.
u64 CappedMul(u64 a, u64 b) {
    constexpr u64 kCap = KvLevelDef::kMaxBlockBytes + 1;
    // Zero comes first: it keeps b out of the division below, and it lets a later zero factor
    // bring a capped product back to 0. A block with no planes therefore counts no tiles, however
    // many cells and frames it has.
    if (a == 0 || b == 0) {
        return 0;
    }
    // Dividing the cap by b tests the product before it is formed, so the multiplication below
    // cannot wrap. With a cap of 101 and b = 10, a may be at most 10; 11 gives the cap.
    if (a >= kCap || b >= kCap || a > kCap / b) {
        return kCap;
    }
    return a * b;
}

// Sticks at kMaxBlockBytes + 1, so a running sum that has once grown too large stays too large and
// one comparison at the end of Measure is enough. Both operands are expected to be far below the
// 64-bit limit, which the capped products and the running sum are.
u64 CappedAdd(u64 a, u64 b) {
    constexpr u64 kCap = KvLevelDef::kMaxBlockBytes + 1;
    return a + b >= kCap ? kCap : a + b;
}

// n & (n - 1) clears the lowest set bit, so nothing is left when there was just one: 16 & 15 is 0,
// but 24 & 23 is 16. Zero and negative numbers are refused by the first test.
bool IsPowerOfTwo(i32 n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Both ends are excluded: with a limit of 100 the values -99 to 99 pass, while -100 and 100 do
// not. The loader and IsValidBlock share this test, so a coordinate the loader keeps also passes
// the check.
bool InRange(i32 value, i32 limit) {
    return value > -limit && value < limit;
}

// One bit per cell, rounded up to whole bytes: 9 cells take (9 + 7) / 8 = 2 bytes, and 0 cells
// take none. Measure and IsValidBlock spell out the same formula in 64 bits; the three must agree
// or the parts after a bitmap shift.
u32 BitmapBytes(u64 cells) {
    return static_cast<u32>((cells + 7) / 8);
}

using KvXmlFields::Child;
using KvXmlFields::Number;
using KvXmlFields::Text;

// The answer for one uid. A null resource is stored as well, so a texture that could not be found
// is not asked for again with each tile that uses it.
struct TextureLookup {
    u32 uid;
    KvGraphicsResource* resource;
};

// The state both walks share. It starts zeroed, so the counters can simply be added to and a null
// textureUids or planeCounts tells the cleanup that the buffer was not allocated. The counts cover
// the accepted items, not the ones written in the XML, and Write lays out the block from them.
struct Loader {
    const char16_t* path;
    KvLevelLoadContext* report;
    bool warnings;              // the first walk reports; the second repeats its decisions silently
    i32 warningCount;
    KvStringPool pool;
    KvArray lookups;            // TextureLookup, one per uid asked for
    i32 tileSize;
    const KvXmlNode* root;

    // Counts after validation.
    u32 textureCount;
    u32 layerCount;
    u32 blockCount;
    u32 instCount;
    u32 placementCount;
    u32 propCount;
    u32 varCount;
    u32 swapCount;
    u32* textureUids;           // the level's textures, in list order
    i32* planeCounts;           // per block, from the first walk
    u64 bytes;                  // the block's size, capped
};

void Warn(Loader* loader, const char16_t* format, ...) {
    if (!loader->warnings) {
        return;
    }
    // Counted before the tests below, so the total goes on rising past the limit and LoadLevelXml
    // can report how many warnings were held back.
    loader->warningCount += 1;
    if (loader->report == nullptr || loader->report->warn == nullptr || loader->warningCount > kMaxWarnings) {
        return;
    }
    char16_t text[KvLevelLoadContext::kTextLength];
    const i32 prefix = FormatW(text, KvLevelLoadContext::kTextLength, u"Level file '%s': ", loader->path);
    va_list args;
    va_start(args, format);
    FormatArgsW(text + prefix, KvLevelLoadContext::kTextLength - prefix, format, args);
    va_end(args);
    loader->report->warn(loader->report->context, text);
}

// Counted lists, their warnings in this file's name.
void WarnLine(void* loader, const char16_t* text) {
    // The line is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    Warn(static_cast<Loader*>(loader), u"%s", text);
}

u32 ListItems(Loader* loader, const KvXmlNode* parent, const char16_t* name, const KvXmlNode** first) {
    return KvXmlFields::ListItems(parent, name, first, WarnLine, loader);
}

// The game's texture of a uid, asked for once per uid.
KvGraphicsResource* TextureOfUid(Loader* loader, u32 uid) {
    const TextureLookup* seen = static_cast<const TextureLookup*>(loader->lookups.data);
    // A linear search over the uids seen so far. The list outlives the first walk, so the second
    // finds its answers here and sees the same transparency, which the plane counts depend on.
    for (i32 i = 0; i < loader->lookups.count; ++i) {
        if (seen[i].uid == uid) {
            return seen[i].resource;
        }
    }
    KvGraphicsResource* resource = nullptr;
    if (loader->report != nullptr && loader->report->texture != nullptr) {
        resource = loader->report->texture(loader->report->context, uid);
    }
    const TextureLookup added = {uid, resource};
    KvArray::Push(&loader->lookups, &added);
    return resource;
}

// ---- Items ----

struct BlockShape {
    // The size after validation. Tags and frames are counts with the first node of each list, so
    // both walks can step through them without searching the XML again.
    i32 width;
    i32 height;
    u32 frameCount;
    const KvXmlNode* firstFrame;
    u32 tagCount;
    const KvXmlNode* firstTag;
};

BlockShape ReadBlockShape(Loader* loader, const KvXmlNode* item, u32 index) {
    BlockShape shape;
    shape.width = static_cast<i32>(Number(item, u"width"));
    shape.height = static_cast<i32>(Number(item, u"height"));
    shape.tagCount = ListItems(loader, item, u"collision_tags", &shape.firstTag);
    shape.frameCount = ListItems(loader, item, u"frames", &shape.firstFrame);
    // A side that is negative or above kMaxBlockSide empties the block instead of dropping it: its
    // index must stay taken, because block instances name blocks by position. Its tags and frame
    // count are kept; with 0 cells it has no tiles and no bitmap bytes.
    if (shape.width < 0 || shape.height < 0 || shape.width > KvLevelDef::kMaxBlockSide ||
        shape.height > KvLevelDef::kMaxBlockSide) {
        Warn(loader, u"block %u has the size %d x %d; read as an empty block", index, shape.width, shape.height);
        shape.width = 0;
        shape.height = 0;
    }
    return shape;
}

// One tile of a frame: false when its cell lies outside the block.
bool ReadTile(Loader* loader, const KvXmlNode* item, const BlockShape& shape, u32 blockIndex, KvTile* tile,
              i32* cell) {
    const i32 x = static_cast<i32>(Number(item, u"xPos"));
    const i32 y = static_cast<i32>(Number(item, u"yPos"));
    // A block without cells can hold no tile. Returning ahead of the range test avoids a warning
    // for each tile, as an oversized block has already been reported once.
    if (shape.width == 0 || shape.height == 0) {
        return false;
    }
    if (x < 0 || y < 0 || x >= shape.width || y >= shape.height) {
        Warn(loader, u"a tile of block %u lies at (%d, %d), outside its %d x %d cells; skipped", blockIndex, x, y,
             shape.width, shape.height);
        return false;
    }
    const u32 xTile = Number(item, u"xTile");
    const u32 yTile = Number(item, u"yTile");
    const u32 uid = Number(item, u"texture_uid");
    tile->present = 1;
    // The XML counts in tiles, the block in texture pixels: with a tile size of 16, xTile 3
    // becomes sourceX 48.
    tile->sourceX = static_cast<u16>(xTile * static_cast<u32>(loader->tileSize));
    tile->sourceY = static_cast<u16>(yTile * static_cast<u32>(loader->tileSize));
    tile->flags = Number(item, u"flags");
    // The tile stores the texture's position in the level's list, not its uid. All bits set means
    // no match; such a tile stays present and still takes a place on its cell. If a uid is listed
    // twice, the first position wins.
    tile->texture = 0xFFFFFFFFu;
    for (u32 i = 0; i < loader->textureCount; ++i) {
        if (loader->textureUids[i] == uid) {
            tile->texture = i;
            break;
        }
    }
    if (tile->texture == 0xFFFFFFFFu) {
        Warn(loader, u"a tile of block %u names texture %u, which is not among the level's textures; it draws nothing",
             blockIndex, uid);
    }
    // Unknown textures count as see-through: a tile that might show what
    // lies under it never hides it.
    const KvGraphicsResource* resource = TextureOfUid(loader, uid);
    tile->transparent = resource == nullptr ? 1
                                            : static_cast<u16>(KvGraphicsResource::CellHasTransparency(
                                                  resource, static_cast<i32>(xTile), static_cast<i32>(yTile),
                                                  loader->tileSize) != 0);
    *cell = y * shape.width + x;
    return true;
}

// A block instance as read from the XML, before it is known whether it will be kept. Its fields
// are filled even when ReadBlockInst refuses it.
struct InstItem {
    u32 block;
    i32 x;
    i32 y;
    u32 flags;
    i32 layer;
};

bool ReadBlockInst(Loader* loader, const KvXmlNode* item, u32 index, InstItem* inst) {
    inst->block = Number(item, u"block");
    inst->x = static_cast<i32>(Number(item, u"x"));
    inst->y = static_cast<i32>(Number(item, u"y"));
    inst->flags = Number(item, u"flags");
    inst->layer = static_cast<i32>(Number(item, u"layer"));
    // An unsigned comparison, so a value with the top bit set is refused as too large. The warning
    // prints it signed, which shows 0xFFFFFFFF as -1. The layer and block counts must be known by
    // now, which is why Measure reads those lists before the instances.
    if (inst->block >= loader->blockCount) {
        Warn(loader, u"block instance %u names block %d of %u; skipped", index, static_cast<i32>(inst->block),
             loader->blockCount);
        return false;
    }
    if (inst->layer < 0 || static_cast<u32>(inst->layer) >= loader->layerCount) {
        Warn(loader, u"block instance %u names layer %d of %u; skipped", index, inst->layer, loader->layerCount);
        return false;
    }
    if (!InRange(inst->x, KvLevelDef::kMaxTileCoordinate) || !InRange(inst->y, KvLevelDef::kMaxTileCoordinate)) {
        Warn(loader, u"block instance %u lies at tile (%d, %d), too far out; skipped", index, inst->x, inst->y);
        return false;
    }
    return true;
}

// A placement as read from the XML, with the count and first node of each of its override lists.
// The list fields are filled only when ReadPlacement returns true.
struct PlacementItem {
    u32 typeUid;
    i32 x;
    i32 y;
    u32 flags;
    i32 layer;
    u32 propCount;
    const KvXmlNode* firstProp;
    u32 varCount;
    const KvXmlNode* firstVar;
    u32 swapCount;
    const KvXmlNode* firstSwap;
};

bool ReadPlacement(Loader* loader, const KvXmlNode* item, u32 index, PlacementItem* placement) {
    placement->typeUid = Number(item, u"uid");
    placement->x = static_cast<i32>(Number(item, u"x"));
    placement->y = static_cast<i32>(Number(item, u"y"));
    placement->flags = Number(item, u"flags");
    placement->layer = static_cast<i32>(Number(item, u"layer"));
    if (placement->layer < 0 || static_cast<u32>(placement->layer) >= loader->layerCount) {
        Warn(loader, u"placement %u names layer %d of %u; skipped", index, placement->layer, loader->layerCount);
        return false;
    }
    if (!InRange(placement->x, KvLevelDef::kMaxPixelCoordinate) ||
        !InRange(placement->y, KvLevelDef::kMaxPixelCoordinate)) {
        Warn(loader, u"placement %u lies at (%d, %d), too far out; skipped", index, placement->x, placement->y);
        return false;
    }
    // Extra flag bits are dropped rather than costing the placement: flags 7 is reported and
    // becomes 3. The warning comes before the masking so that it shows the number in the file.
    if ((placement->flags & ~KvCharacterInst::kXmlFlags) != 0) {
        Warn(loader, u"placement %u has flags %u; only mirror (1) and flip (2) are kept", index, placement->flags);
        placement->flags &= KvCharacterInst::kXmlFlags;
    }
    // The lists are read last, once the placement is accepted, so a refused one adds nothing to
    // the override counts.
    placement->propCount = ListItems(loader, item, u"runtime_prop_overrides", &placement->firstProp);
    placement->varCount = ListItems(loader, item, u"script_var_overrides", &placement->firstVar);
    placement->swapCount = ListItems(loader, item, u"color_swap_overrides", &placement->firstSwap);
    return true;
}

u32 Intern(Loader* loader, const char16_t* text) {
    // The result is the text's offset in the pool, in 16-bit units. Write interns the same strings
    // again to get their offsets, so it must not ask for a text that Measure did not intern: the
    // pool would grow after its size was settled.
    return KvStringPool::Intern(&loader->pool, text, -1);
}

// ---- Tile planes ----

// Stacks a frame's tiles onto their cells: an opaque tile starts its cell
// again. Without planes, only counts the stack heights (the first walk) and
// returns the largest; with them, writes each tile onto plane (height) of
// its cell, clearing the planes above when an opaque tile resets the cell.
i32 StackFrame(Loader* loader, const KvXmlNode* firstTile, u32 tileCount, const BlockShape& shape, u32 blockIndex,
               u32* heights, KvTile* planes, i32 planeCount) {
    const u32 cells = static_cast<u32>(shape.width) * static_cast<u32>(shape.height);
    // The buffer is shared by the frames of a block, so each frame has to start from empty cells.
    std::memset(heights, 0, static_cast<size_t>(cells) * 4);
    i32 highest = 0;
    const KvXmlNode* item = firstTile;
    for (u32 i = 0; i < tileCount && item != nullptr; ++i, item = item->next) {
        KvTile tile = {};
        i32 cell = 0;
        if (!ReadTile(loader, item, shape, blockIndex, &tile, &cell)) {
            continue;
        }
        // Take a cell that gets see-through A and B, opaque C, then see-through D. The height goes
        // 1, 2, back to 0 and up to 1, then 2. A and B are hidden by C and give up their places;
        // the result is C on plane 0 and D on plane 1.
        u32& height = heights[cell];
        if (tile.transparent == 0 && height > 0) {
            height = 0;
            // The places above become empty places again, as if never filled.
            for (i32 p = 1; planes != nullptr && p < planeCount; ++p) {
                planes[static_cast<size_t>(p) * cells + static_cast<u32>(cell)] = KvTile{};
            }
        }
        if (planes != nullptr) {
            // Holds the write inside the frame's planes. The first walk recorded the tallest stack
            // over the block's frames, so with the same decisions no tile is lost here.
            if (static_cast<i32>(height) < planeCount) {
                planes[static_cast<size_t>(height) * cells + static_cast<u32>(cell)] = tile;
                height += 1;
            }
        } else {
            height += 1;
            // The peak counts tiles that a later opaque one removes: A, B, then opaque C gives 2,
            // though one tile remains. The second walk needs that room, as it writes B to plane 1
            // before it reaches C.
            if (static_cast<i32>(height) > highest) {
                highest = static_cast<i32>(height);
            }
        }
    }
    return highest;
}

// Bit 0 where every frame has an opaque tile in some plane of the cell.
void FillBitmap(KvBlock* block) {
    // Needs the tiles of each frame in place and the bitmap bytes zeroed, since bits are only ever
    // set here. With frames but no planes each cell is marked see-through; with no frames no bit
    // is set.
    const i32 cells = block->width * block->height;
    for (i32 cell = 0; cell < cells; ++cell) {
        bool seeThrough = false;
        for (i32 f = 0; f < block->frameCount && !seeThrough; ++f) {
            const KvTile* frame = KvLevelDef::FrameTiles(block, f);
            bool opaque = false;
            for (i32 p = 0; p < block->planeCount && !opaque; ++p) {
                // A frame's tiles lie plane after plane, so the same cell on the next plane is one
                // whole block of cells further on.
                const KvTile& tile = frame[static_cast<size_t>(p) * static_cast<u32>(cells) + static_cast<u32>(cell)];
                opaque = tile.present != 0 && tile.transparent == 0;
            }
            // One frame without an opaque tile is enough: an animated cell must hide what lies
            // under it in each of its frames to count as opaque.
            seeThrough = !opaque;
        }
        if (seeThrough) {
            // Cell 10 is bit 2 of byte 1. CellSeeThrough takes the bitmap apart in the same way.
            block->bitmap[cell / 8] |= static_cast<u8>(1u << (cell % 8));
        }
    }
}

// ---- The two walks ----

void* AllocWorking(Loader* loader, u64 bytes) {
    // The size is cut to 32 bits, so a caller must bound it first. Callers fill the memory before
    // they read it, and the buffers go back to the same general pool with FreePtr.
    return KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 1, KvAllocTag::Level, 4, 1);
}

// The first walk: validation, strings, plane counts and the size. False when
// the block would be too large.
bool Measure(Loader* loader) {
    u64 bytes = KvLevelDef::kHeaderSize;
    const KvXmlNode* first = nullptr;
    const KvXmlNode* root = loader->root;

    // The order of the lists matters. ReadTile searches the texture uids, and the instances and
    // placements are checked against the layer and block counts, so those lists come first.
    loader->textureCount = ListItems(loader, root, u"textures", &first);
    if (loader->textureCount != 0) {
        loader->textureUids = static_cast<u32*>(AllocWorking(loader, static_cast<u64>(loader->textureCount) * 4));
    }
    for (u32 i = 0; i < loader->textureCount; ++i, first = first->next) {
        loader->textureUids[i] = ParseUnsignedW(KvXmlNode::TextOf(first), nullptr, 10);
    }
    bytes = CappedAdd(bytes, CappedMul(loader->textureCount, sizeof(KvLevelTexture)));

    loader->layerCount = ListItems(loader, root, u"layers", &first);
    for (u32 i = 0; i < loader->layerCount; ++i, first = first->next) {
        // The offset is not needed yet. Interning here fixes the string's place and the pool's
        // final length; Write asks for the offset later.
        Intern(loader, KvXmlNode::TextOf(first));
    }
    bytes = CappedAdd(bytes, CappedMul(loader->layerCount, sizeof(KvLayer)));

    loader->blockCount = ListItems(loader, root, u"blocks", &first);
    bytes = CappedAdd(bytes, CappedMul(loader->blockCount, sizeof(KvBlock)));
    if (loader->blockCount != 0) {
        loader->planeCounts = static_cast<i32*>(AllocWorking(loader, static_cast<u64>(loader->blockCount) * 4));
    }
    for (u32 b = 0; b < loader->blockCount; ++b, first = first->next) {
        const BlockShape shape = ReadBlockShape(loader, first, b);
        const KvXmlNode* tag = shape.firstTag;
        for (u32 t = 0; t < shape.tagCount; ++t, tag = tag->next) {
            Intern(loader, KvXmlNode::TextOf(tag));
        }
        const u64 cells = static_cast<u64>(shape.width) * static_cast<u64>(shape.height);
        i32 planes = 0;
        if (cells > 0) {
            // The height buffer takes 4 bytes per cell and its size is passed on in 32 bits, so a
            // block that large is refused before the allocation. Returning here leaves no buffer
            // of this loop behind; LoadLevelXml frees the rest.
            if (CappedMul(cells, 4) > KvLevelDef::kMaxBlockBytes) {
                return false;
            }
            u32* heights = static_cast<u32*>(AllocWorking(loader, cells * 4));
            const KvXmlNode* frame = shape.firstFrame;
            for (u32 f = 0; f < shape.frameCount; ++f, frame = frame->next) {
                const KvXmlNode* firstTile = nullptr;
                const u32 tiles = ListItems(loader, frame, u"tiles", &firstTile);
                const i32 highest = StackFrame(loader, firstTile, tiles, shape, b, heights, nullptr, 0);
                // One plane count serves the whole block, so that each frame takes the same space.
                // Frames with stacks of 1, 3 and 2 give 3 planes for each, and the unused places
                // stay empty.
                planes = highest > planes ? highest : planes;
            }
            KvHeap::FreePtr(GeneralPool(), heights);
        }
        loader->planeCounts[b] = planes;
        // For example, 4 x 3 cells with 2 frames and 2 planes need 12 * 2 * 2 = 48 tiles. The
        // bitmap adds (12 + 7) / 8 = 2 bytes and each tag adds 4.
        const u64 tiles = CappedMul(CappedMul(cells, shape.frameCount), static_cast<u64>(planes));
        bytes = CappedAdd(bytes, CappedMul(shape.tagCount, 4));
        bytes = CappedAdd(bytes, CappedMul(tiles, sizeof(KvTile)));
        bytes = CappedAdd(bytes, (cells + 7) / 8);
    }

    const u32 insts = ListItems(loader, root, u"block_insts", &first);
    for (u32 i = 0; i < insts; ++i, first = first->next) {
        InstItem inst;
        // Only accepted instances are counted. Write calls the same function on the same nodes, so
        // it skips the same ones and fills exactly this many records.
        if (ReadBlockInst(loader, first, i, &inst)) {
            loader->instCount += 1;
        }
    }
    bytes = CappedAdd(bytes, CappedMul(loader->instCount, sizeof(KvBlockInst)));

    const u32 placements = ListItems(loader, root, u"character_insts", &first);
    for (u32 i = 0; i < placements; ++i, first = first->next) {
        PlacementItem placement;
        if (!ReadPlacement(loader, first, i, &placement)) {
            continue;
        }
        loader->placementCount += 1;
        // Reached only for a kept placement, so the strings of a refused one do not end up in the
        // pool.
        Intern(loader, Text(first, u"instance_tag"));
        const KvXmlNode* item = placement.firstProp;
        for (u32 k = 0; k < placement.propCount; ++k, item = item->next) {
            Intern(loader, Text(item, u"name"));
            Intern(loader, Text(item, u"value"));
        }
        item = placement.firstVar;
        for (u32 k = 0; k < placement.varCount; ++k, item = item->next) {
            Intern(loader, Text(item, u"var_value"));
        }
        item = placement.firstSwap;
        for (u32 k = 0; k < placement.swapCount; ++k, item = item->next) {
            Intern(loader, Text(item, u"swap_target"));
        }
        loader->propCount += placement.propCount;
        loader->varCount += placement.varCount;
        loader->swapCount += placement.swapCount;
    }
    bytes = CappedAdd(bytes, CappedMul(loader->placementCount, sizeof(KvCharacterInst)));
    bytes = CappedAdd(bytes, CappedMul(loader->propCount, sizeof(KvRuntimePropOverride)));
    bytes = CappedAdd(bytes, CappedMul(loader->varCount, sizeof(KvScriptVarOverride)));
    bytes = CappedAdd(bytes, CappedMul(loader->swapCount, sizeof(KvColorSwapOverride)));
    // Comes last because the pool's length is final only after the last string is interned. The
    // length is in 16-bit units, hence the 2 bytes each.
    bytes = CappedAdd(bytes, CappedMul(static_cast<u64>(loader->pool.length), 2));
    loader->bytes = bytes;
    // The sum is capped at one above the limit, so a size beyond 32 bits fails here just like one
    // that is a single byte too large. After this test the size can be narrowed to u32.
    return bytes <= KvLevelDef::kMaxBlockBytes;
}

// The second walk: every part into the block, in the block's order.
void Write(Loader* loader, u8* block) {
    // This walk relies on a zeroed block: it adds bits to the bitmaps and layer flags with |=, and
    // leaves fields such as currentFrame untouched.
    loader->warnings = false;
    const KvXmlNode* root = loader->root;
    const KvXmlNode* first = nullptr;
    KvLevelDef* def = reinterpret_cast<KvLevelDef*>(block);
    // The order from here on is header, textures, layers, block records, then tags, tiles and
    // bitmap of each block, then block instances, placements, properties, script variables, colour
    // swaps and the pool. Measure, Relocate and IsValidBlock each step through the same order; a
    // change here must be made in all of them.
    u8* cursor = block + KvLevelDef::kHeaderSize;

    def->tileSize = loader->tileSize;
    def->songUid = static_cast<i32>(Number(root, u"song_uid"));
    const KvXmlNode* colour = Child(root, u"bg_color");
    // The first byte is fixed at 255, and IsValidBlock refuses a block with anything else there.
    // Red, green and blue follow, each cut to its low 8 bits.
    def->bgColor[0] = 255;
    def->bgColor[1] = static_cast<u8>(Number(colour, u"r"));
    def->bgColor[2] = static_cast<u8>(Number(colour, u"g"));
    def->bgColor[3] = static_cast<u8>(Number(colour, u"b"));

    def->textureCount = static_cast<i32>(loader->textureCount);
    def->textures = reinterpret_cast<KvLevelTexture*>(cursor);
    for (u32 i = 0; i < loader->textureCount; ++i) {
        def->textures[i].uid = loader->textureUids[i];
    }
    cursor += loader->textureCount * sizeof(KvLevelTexture);

    def->layerCount = static_cast<i32>(loader->layerCount);
    def->layers = reinterpret_cast<KvLayer*>(cursor);
    ListItems(loader, root, u"layers", &first);
    for (u32 i = 0; i < loader->layerCount; ++i, first = first->next) {
        def->layers[i].name = Intern(loader, KvXmlNode::TextOf(first));
        def->layers[i].visible = 1;
    }
    cursor += loader->layerCount * sizeof(KvLayer);

    def->blockCount = static_cast<i32>(loader->blockCount);
    def->blocks = reinterpret_cast<KvBlock*>(cursor);
    // Steps over the whole array of records first: the variable-sized parts of the blocks follow
    // the last record, not their own one.
    cursor += loader->blockCount * sizeof(KvBlock);
    ListItems(loader, root, u"blocks", &first);
    for (u32 b = 0; b < loader->blockCount; ++b, first = first->next) {
        const BlockShape shape = ReadBlockShape(loader, first, b);
        KvBlock* out = &def->blocks[b];
        out->width = shape.width;
        out->height = shape.height;
        out->tagCount = static_cast<i32>(shape.tagCount);
        out->tags = cursor;
        const KvXmlNode* tag = shape.firstTag;
        for (u32 t = 0; t < shape.tagCount; ++t, tag = tag->next) {
            // Each tag is stored as the pool offset of its text. The cursor may be unaligned here,
            // so the value goes through WriteU32.
            WriteU32(cursor, Intern(loader, KvXmlNode::TextOf(tag)));
            cursor += 4;
        }
        const i32 rate = static_cast<i32>(Number(first, u"frame_rate"));
        // A rate below 1 is raised to 1, the lowest that IsValidBlock accepts.
        out->frameRate = rate < 1 ? 1 : rate;
        out->frameCount = static_cast<i32>(shape.frameCount);
        out->planeCount = loader->planeCounts[b];
        out->tiles = reinterpret_cast<KvTile*>(cursor);
        out->currentFrameTiles = out->tiles;
        const u32 cells = static_cast<u32>(shape.width) * static_cast<u32>(shape.height);
        // Plain 32-bit arithmetic will do, because Measure has already held the same product,
        // times the size of a tile, within the block's limit.
        const u32 tiles = cells * shape.frameCount * static_cast<u32>(out->planeCount);
        cursor += static_cast<size_t>(tiles) * sizeof(KvTile);
        out->bitmap = cursor;
        cursor += BitmapBytes(cells);
        // No planes means no tile space was reserved, so the frames need no stacking. The bitmap
        // is still filled below.
        if (out->planeCount > 0) {
            u32* heights = static_cast<u32*>(AllocWorking(loader, static_cast<u64>(cells) * 4));
            const KvXmlNode* frame = shape.firstFrame;
            for (u32 f = 0; f < shape.frameCount; ++f, frame = frame->next) {
                const KvXmlNode* firstTile = nullptr;
                const u32 count = ListItems(loader, frame, u"tiles", &firstTile);
                StackFrame(loader, firstTile, count, shape, b, heights,
                           KvLevelDef::FrameTiles(out, static_cast<i32>(f)), out->planeCount);
            }
            KvHeap::FreePtr(GeneralPool(), heights);
        }
        // Must follow the stacking of the last frame, as it reads the finished tiles of the whole
        // block.
        FillBitmap(out);
    }

    def->blockInstCount = static_cast<i32>(loader->instCount);
    def->blockInsts = reinterpret_cast<KvBlockInst*>(cursor);
    const u32 insts = ListItems(loader, root, u"block_insts", &first);
    u32 written = 0;
    for (u32 i = 0; i < insts; ++i, first = first->next) {
        InstItem item;
        if (!ReadBlockInst(loader, first, i, &item)) {
            continue;
        }
        // The slot is counted apart from the XML position: if the second of three instances is
        // skipped, the third goes to slot 1. There is no bounds test, since Measure counted with
        // the same decisions.
        KvBlockInst* inst = &def->blockInsts[written++];
        inst->block = item.block;
        inst->x = item.x;
        inst->y = item.y;
        inst->flags = item.flags;
        inst->layer = item.layer;
        def->layers[item.layer].flags |= KvLayer::kHasBlockInstances;
    }
    cursor += loader->instCount * sizeof(KvBlockInst);

    def->placementCount = static_cast<i32>(loader->placementCount);
    def->placements = reinterpret_cast<KvCharacterInst*>(cursor);
    cursor += loader->placementCount * sizeof(KvCharacterInst);
    // Three cursors run side by side because the overrides are grouped by kind, not by placement.
    // If placement 0 has two properties and one variable, and placement 1 has one property, the
    // order is both properties of 0, the property of 1, then the variable.
    u8* props = cursor;
    u8* vars = props + loader->propCount * sizeof(KvRuntimePropOverride);
    u8* swaps = vars + loader->varCount * sizeof(KvScriptVarOverride);
    cursor = swaps + loader->swapCount * sizeof(KvColorSwapOverride);
    const u32 placements = ListItems(loader, root, u"character_insts", &first);
    written = 0;
    for (u32 i = 0; i < placements; ++i, first = first->next) {
        PlacementItem item;
        if (!ReadPlacement(loader, first, i, &item)) {
            continue;
        }
        KvCharacterInst* placement = &def->placements[written];
        placement->typeUid = item.typeUid;
        placement->x = item.x;
        placement->y = item.y;
        placement->flags = item.flags;
        placement->layer = item.layer;
        placement->ownerPlayer = 0;
        const char16_t* tag = Text(first, u"instance_tag");
        placement->instanceTag = Intern(loader, tag);
        // The hash is taken from the same text as the pool offset above, so the two describe the
        // same tag.
        placement->tagHash = NameHash(tag);
        // The number is the placement's position among the kept ones, so a skipped XML item leaves
        // no gap: the third kept placement gets 2 with the id bit set. It has to be taken before
        // the counter moves on.
        placement->instanceId = written | KvCharacterInst::kInstanceIdBit;
        written += 1;

        placement->runtimePropCount = static_cast<i32>(item.propCount);
        // Set even when the count is 0; the pointer then refers to where the next placement's
        // entries begin. A reader must go by the count, and the same holds for the variables and
        // swaps.
        placement->runtimeProps = reinterpret_cast<KvRuntimePropOverride*>(props);
        const KvXmlNode* entry = item.firstProp;
        for (u32 k = 0; k < item.propCount; ++k, entry = entry->next) {
            KvRuntimePropOverride* prop = reinterpret_cast<KvRuntimePropOverride*>(props);
            prop->name = Intern(loader, Text(entry, u"name"));
            prop->value = Intern(loader, Text(entry, u"value"));
            props += sizeof(KvRuntimePropOverride);
        }
        placement->scriptVarCount = static_cast<i32>(item.varCount);
        placement->scriptVars = reinterpret_cast<KvScriptVarOverride*>(vars);
        entry = item.firstVar;
        for (u32 k = 0; k < item.varCount; ++k, entry = entry->next) {
            KvScriptVarOverride* var = reinterpret_cast<KvScriptVarOverride*>(vars);
            var->uid = Number(entry, u"var_uid");
            var->value = Intern(loader, Text(entry, u"var_value"));
            vars += sizeof(KvScriptVarOverride);
        }
        placement->colorSwapCount = static_cast<i32>(item.swapCount);
        placement->colorSwaps = reinterpret_cast<KvColorSwapOverride*>(swaps);
        entry = item.firstSwap;
        for (u32 k = 0; k < item.swapCount; ++k, entry = entry->next) {
            KvColorSwapOverride* swap = reinterpret_cast<KvColorSwapOverride*>(swaps);
            swap->uid = Number(entry, u"swap_uid");
            swap->target = Intern(loader, Text(entry, u"swap_target"));
            swaps += sizeof(KvColorSwapOverride);
        }
    }

    def->pool = cursor;
    // Copied once, after the last Intern of this walk. The length must still be the one Measure
    // added to the size, as the pool fills the rest of the block exactly.
    std::memcpy(cursor, loader->pool.characters, static_cast<size_t>(loader->pool.length) * 2);
}

void Fail(Loader* loader, const char16_t* format, ...) {
    // Without a report the message is dropped, and the caller has just the false result to go by.
    // Errors do not pass through Warn, so they neither count towards its limit nor stop because of
    // it.
    if (loader->report == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    FormatArgsW(loader->report->error, KvLevelLoadContext::kTextLength, format, args);
    va_end(args);
}

}

// ---- Loading ----

bool LoadLevelXml(const char16_t* path, KvLevelDef** out, KvFileSystem* fs, KvLevelLoadContext* report,
                  u32* size) {
    *out = nullptr;
    // The outputs are cleared up front, so a failed load leaves a null block, size 0 and an error
    // text that belongs to this call.
    if (size != nullptr) {
        *size = 0;
    }
    if (report != nullptr) {
        report->error[0] = 0;
    }
    KvXmlDoc doc;
    const bool read = KvXmlDoc::Load(&doc, fs, path);

    Loader loader = {};
    loader.path = path;
    loader.report = report;
    loader.warnings = true;
    loader.root = KvXmlDoc::Root(&doc);
    bool ok = false;
    if (!read) {
        Fail(&loader, u"Cannot read level file '%s'", path);
    } else {
        loader.tileSize = static_cast<i32>(Number(loader.root, u"tile_size"));
        // Checked before the pool and the lookup list are set up, so this way out has nothing of
        // theirs to free. A bad tile size would spoil the source position of each tile, so it
        // fails the load instead of giving a warning.
        if (!IsPowerOfTwo(loader.tileSize) || loader.tileSize < KvLevelDef::kMinTileSize ||
            loader.tileSize > KvLevelDef::kMaxTileSize) {
            Fail(&loader, u"Bad tile_size %d in level file '%s'", loader.tileSize, path);
        } else {
            KvStringPool::Init(&loader.pool);
            KvArray::Init(&loader.lookups, 4, sizeof(TextureLookup));
            if (!Measure(&loader)) {
                Fail(&loader, u"Level file '%s' is too large", path);
            } else {
                // Sent once the first walk is over and has passed, when the total is known: 40
                // warnings show the first 32 and then "8 more warnings".
                if (loader.warningCount > kMaxWarnings && report != nullptr && report->warn != nullptr) {
                    char16_t text[KvLevelLoadContext::kTextLength];
                    FormatW(text, KvLevelLoadContext::kTextLength, u"Level file '%s': %d more warnings", path,
                            loader.warningCount - kMaxWarnings);
                    report->warn(report->context, text);
                }
                const u32 bytes = static_cast<u32>(loader.bytes);
                // The one allocation that outlives this call: it goes to the caller through out,
                // and everything else is freed below. The pointers inside refer to places in the
                // same block, so a copy at another address needs Relocate.
                u8* block = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), bytes, 0, KvAllocTag::Level, 4, 1));
                Write(&loader, block);
                *out = reinterpret_cast<KvLevelDef*>(block);
                if (size != nullptr) {
                    *size = bytes;
                }
                ok = true;
            }
            // Runs for success and for a level that is too large. The pointers are null when the
            // level has no blocks or no textures, or when Measure stopped before reaching them.
            if (loader.planeCounts != nullptr) {
                KvHeap::FreePtr(GeneralPool(), loader.planeCounts);
            }
            if (loader.textureUids != nullptr) {
                KvHeap::FreePtr(GeneralPool(), loader.textureUids);
            }
            KvArray::Free(&loader.lookups);
            KvStringPool::Free(&loader.pool);
        }
    }
    // Freed last and on each path, since the lists and texts used in both walks are nodes of this
    // document.
    KvXmlDoc::Free(&doc);
    return ok;
}

void RelocateLevelDef(KvLevelDef* def) {
    KvLevelDef::Relocate(def);
}

// ---- The block ----

void KvLevelDef::Relocate(KvLevelDef* def) {
    // Rebuilds each pointer from the counts alone and ignores what was stored in them, so it suits
    // a block that was copied or read from outside. It tests no bounds: a block of unknown content
    // has to pass IsValidBlock first.
    u8* cursor = reinterpret_cast<u8*>(def) + kHeaderSize;
    def->textures = reinterpret_cast<KvLevelTexture*>(cursor);
    cursor += static_cast<u32>(def->textureCount) * sizeof(KvLevelTexture);
    def->layers = reinterpret_cast<KvLayer*>(cursor);
    cursor += static_cast<u32>(def->layerCount) * sizeof(KvLayer);
    def->blocks = reinterpret_cast<KvBlock*>(cursor);
    cursor += static_cast<u32>(def->blockCount) * sizeof(KvBlock);
    for (i32 b = 0; b < def->blockCount; ++b) {
        KvBlock* block = &def->blocks[b];
        const u32 cells = static_cast<u32>(block->width) * static_cast<u32>(block->height);
        block->tags = cursor;
        block->tiles = reinterpret_cast<KvTile*>(cursor + 4 * static_cast<u32>(block->tagCount));
        block->bitmap = reinterpret_cast<u8*>(block->tiles) + sizeof(KvTile) * cells *
                                                                  static_cast<u32>(block->frameCount) *
                                                                  static_cast<u32>(block->planeCount);
        // Back to the first frame's tiles, as Write leaves it.
        block->currentFrameTiles = block->tiles;
        cursor = block->bitmap + BitmapBytes(cells);
    }
    def->blockInsts = reinterpret_cast<KvBlockInst*>(cursor);
    def->placements =
        reinterpret_cast<KvCharacterInst*>(cursor + static_cast<u32>(def->blockInstCount) * sizeof(KvBlockInst));
    cursor = reinterpret_cast<u8*>(def->placements) + static_cast<u32>(def->placementCount) * sizeof(KvCharacterInst);
    // Three passes, one for each kind of override, because the entries of one kind for the whole
    // level lie together. A single loop over the placements would give the wrong addresses as soon
    // as two of them have overrides.
    for (i32 i = 0; i < def->placementCount; ++i) {
        def->placements[i].runtimeProps = reinterpret_cast<KvRuntimePropOverride*>(cursor);
        cursor += static_cast<u32>(def->placements[i].runtimePropCount) * sizeof(KvRuntimePropOverride);
    }
    for (i32 i = 0; i < def->placementCount; ++i) {
        def->placements[i].scriptVars = reinterpret_cast<KvScriptVarOverride*>(cursor);
        cursor += static_cast<u32>(def->placements[i].scriptVarCount) * sizeof(KvScriptVarOverride);
    }
    for (i32 i = 0; i < def->placementCount; ++i) {
        def->placements[i].colorSwaps = reinterpret_cast<KvColorSwapOverride*>(cursor);
        cursor += static_cast<u32>(def->placements[i].colorSwapCount) * sizeof(KvColorSwapOverride);
    }
    // What remains is the pool. Its length is not stored; PoolUnits works it out from the size of
    // the block.
    def->pool = cursor;
}

namespace {

// Reads a record of the block under check by offset; the caller checked the bytes are there.
template <typename T>
T RecordAt(const u8* bytes, u64 offset) {
    // Copied out because the offset may be unaligned. Pointers within the copy are whatever the
    // block held and must not be followed; the check uses only counts, indices and offsets.
    T record;
    std::memcpy(&record, bytes + offset, sizeof(T));
    return record;
}

// Refuses negative counts before they are widened to u64, where -1 would become an enormous
// number.
bool CountOk(i32 count) {
    return count >= 0;
}

}

// Works on offsets from the start and follows no stored pointer, so it can run before Relocate.
// The first part finds the place of each section and proves that it fits the size; the second goes
// back over the records and checks indices and string offsets, for which the length of the pool
// must be known.
bool KvLevelDef::IsValidBlock(const void* block, u32 size) {
    if (block == nullptr || size < kHeaderSize) {
        return false;
    }
    const u8* bytes = static_cast<const u8*>(block);
    const KvLevelDef header = RecordAt<KvLevelDef>(bytes, 0);
    if (!IsPowerOfTwo(header.tileSize) || header.tileSize < kMinTileSize || header.tileSize > kMaxTileSize ||
        header.bgColor[0] != 255) {
        return false;
    }
    if (!CountOk(header.textureCount) || !CountOk(header.layerCount) || !CountOk(header.blockCount) ||
        !CountOk(header.blockInstCount) || !CountOk(header.placementCount)) {
        return false;
    }
    // Every part's place, in 64 bits, checked against the size before it is read.
    u64 at = kHeaderSize;
    // A count has at most 31 bits, so multiplied by a record size it cannot wrap in 64 bits. The
    // offsets only grow, so the single test of the last one covers textures, layers and block
    // records.
    const u64 layersAt = at + static_cast<u64>(header.textureCount) * sizeof(KvLevelTexture);
    const u64 blocksAt = layersAt + static_cast<u64>(header.layerCount) * sizeof(KvLayer);
    at = blocksAt + static_cast<u64>(header.blockCount) * sizeof(KvBlock);
    if (at > size) {
        return false;
    }
    for (i32 b = 0; b < header.blockCount; ++b) {
        const KvBlock record = RecordAt<KvBlock>(bytes, blocksAt + static_cast<u64>(b) * sizeof(KvBlock));
        // The same limits the loader applies. The current frame must exist, except that 0 is
        // allowed for a block without frames: with 3 frames, 2 passes and 3 does not.
        if (record.width < 0 || record.height < 0 || record.width > kMaxBlockSide || record.height > kMaxBlockSide ||
            !CountOk(record.tagCount) || !CountOk(record.frameCount) || !CountOk(record.planeCount) ||
            record.frameRate < 1 || record.currentFrame < 0 ||
            (record.currentFrame >= record.frameCount && record.currentFrame != 0)) {
            return false;
        }
        const u64 cells = static_cast<u64>(record.width) * static_cast<u64>(record.height);
        // Two counts from the block are multiplied with the cells here, so the product is capped
        // rather than left to wrap round to a small number.
        const u64 tiles =
            CappedMul(CappedMul(cells, static_cast<u64>(record.frameCount)), static_cast<u64>(record.planeCount));
        at = CappedAdd(at, CappedMul(static_cast<u64>(record.tagCount), 4));
        at = CappedAdd(at, CappedMul(tiles, sizeof(KvTile)));
        at = CappedAdd(at, (cells + 7) / 8);
        if (at > size) {
            return false;
        }
    }
    const u64 instsAt = at;
    const u64 placementsAt = instsAt + static_cast<u64>(header.blockInstCount) * sizeof(KvBlockInst);
    at = placementsAt + static_cast<u64>(header.placementCount) * sizeof(KvCharacterInst);
    // Tested before the loop below, which reads the placement records to add up their overrides.
    if (at > size) {
        return false;
    }
    u64 overrides = 0;
    for (i32 i = 0; i < header.placementCount; ++i) {
        const KvCharacterInst placement =
            RecordAt<KvCharacterInst>(bytes, placementsAt + static_cast<u64>(i) * sizeof(KvCharacterInst));
        if (!CountOk(placement.runtimePropCount) || !CountOk(placement.scriptVarCount) ||
            !CountOk(placement.colorSwapCount)) {
            return false;
        }
        overrides += static_cast<u64>(placement.runtimePropCount) * sizeof(KvRuntimePropOverride) +
                     static_cast<u64>(placement.scriptVarCount) * sizeof(KvScriptVarOverride) +
                     static_cast<u64>(placement.colorSwapCount) * sizeof(KvColorSwapOverride);
    }
    at += overrides;
    // What is left after the overrides is the pool, made of 2-byte units, so an odd remainder
    // cannot be right.
    if (at > size || ((size - at) & 1) != 0) {
        return false;
    }
    const u64 poolAt = at;
    const u32 units = static_cast<u32>((size - at) / 2);
    // With the last unit zero, a string that starts at an offset below units ends within the
    // block: with 10 units the offsets 0 to 9 are valid and unit 9 stops the reader.
    // PoolTextEquals depends on this, as it has no bound of its own. With no units the offset
    // tests below refuse whatever names a string.
    if (units > 0 && RecordAt<u16>(bytes, poolAt + 2 * static_cast<u64>(units - 1)) != 0) {
        return false;
    }

    // Indices and string offsets.
    for (i32 l = 0; l < header.layerCount; ++l) {
        if (RecordAt<KvLayer>(bytes, layersAt + static_cast<u64>(l) * sizeof(KvLayer)).name >= units) {
            return false;
        }
    }
    // The tags of the first block begin after the last block record. Each round then steps over
    // tags, tiles and bitmap, in the order Write laid them down.
    u64 cursor = blocksAt + static_cast<u64>(header.blockCount) * sizeof(KvBlock);
    for (i32 b = 0; b < header.blockCount; ++b) {
        const KvBlock record = RecordAt<KvBlock>(bytes, blocksAt + static_cast<u64>(b) * sizeof(KvBlock));
        for (i32 t = 0; t < record.tagCount; ++t) {
            if (RecordAt<u32>(bytes, cursor + 4 * static_cast<u64>(t)) >= units) {
                return false;
            }
        }
        const u64 cells = static_cast<u64>(record.width) * static_cast<u64>(record.height);
        const u64 tiles = cells * static_cast<u64>(record.frameCount) * static_cast<u64>(record.planeCount);
        cursor += 4 * static_cast<u64>(record.tagCount) + tiles * sizeof(KvTile) + (cells + 7) / 8;
    }
    for (i32 i = 0; i < header.blockInstCount; ++i) {
        const KvBlockInst inst = RecordAt<KvBlockInst>(bytes, instsAt + static_cast<u64>(i) * sizeof(KvBlockInst));
        // The tests of ReadBlockInst again, so code that uses an instance may index the block and
        // layer arrays directly. Without layers, no instance passes.
        if (inst.block >= static_cast<u32>(header.blockCount) || inst.layer < 0 || inst.layer >= header.layerCount ||
            !InRange(inst.x, kMaxTileCoordinate) || !InRange(inst.y, kMaxTileCoordinate)) {
            return false;
        }
    }
    // Runs on through the three override loops below without being set back, since variables start
    // where the last property ends and swaps where the last variable ends. The loops must keep
    // this order.
    u64 overrideAt = placementsAt + static_cast<u64>(header.placementCount) * sizeof(KvCharacterInst);
    for (i32 i = 0; i < header.placementCount; ++i) {
        const KvCharacterInst placement =
            RecordAt<KvCharacterInst>(bytes, placementsAt + static_cast<u64>(i) * sizeof(KvCharacterInst));
        if (placement.layer < 0 || placement.layer >= header.layerCount || placement.instanceTag >= units ||
            !InRange(placement.x, kMaxPixelCoordinate) || !InRange(placement.y, kMaxPixelCoordinate)) {
            return false;
        }
    }
    for (i32 i = 0; i < header.placementCount; ++i) {
        const KvCharacterInst placement =
            RecordAt<KvCharacterInst>(bytes, placementsAt + static_cast<u64>(i) * sizeof(KvCharacterInst));
        for (i32 k = 0; k < placement.runtimePropCount; ++k, overrideAt += sizeof(KvRuntimePropOverride)) {
            const KvRuntimePropOverride prop = RecordAt<KvRuntimePropOverride>(bytes, overrideAt);
            if (prop.name >= units || prop.value >= units) {
                return false;
            }
        }
    }
    for (i32 i = 0; i < header.placementCount; ++i) {
        const KvCharacterInst placement =
            RecordAt<KvCharacterInst>(bytes, placementsAt + static_cast<u64>(i) * sizeof(KvCharacterInst));
        for (i32 k = 0; k < placement.scriptVarCount; ++k, overrideAt += sizeof(KvScriptVarOverride)) {
            // Only the value is a string offset; the uid is a plain number and is not judged here.
            if (RecordAt<KvScriptVarOverride>(bytes, overrideAt).value >= units) {
                return false;
            }
        }
    }
    for (i32 i = 0; i < header.placementCount; ++i) {
        const KvCharacterInst placement =
            RecordAt<KvCharacterInst>(bytes, placementsAt + static_cast<u64>(i) * sizeof(KvCharacterInst));
        for (i32 k = 0; k < placement.colorSwapCount; ++k, overrideAt += sizeof(KvColorSwapOverride)) {
            if (RecordAt<KvColorSwapOverride>(bytes, overrideAt).target >= units) {
                return false;
            }
        }
    }
    return true;
}

// Reads the bit FillBitmap wrote: for cell 10, 10 >> 3 is byte 1 and 10 & 7 is bit 2. The cell
// must lie between 0 and width * height - 1, as nothing tests it here.
bool KvLevelDef::CellSeeThrough(const KvBlock* block, i32 cell) {
    return ((block->bitmap[cell >> 3] >> (cell & 7)) & 1) != 0;
}

// Takes the tags as bytes and scales the index itself, because the array may start at an unaligned
// address. The index must be below the block's tagCount. After loading, the value is the pool
// offset of the tag's text.
u32 KvLevelDef::TagAt(const u8* tags, i32 index) {
    return ReadU32(tags + 4 * index);
}

// Overwrites the tag in the level's block itself, so later TagAt calls return the new value,
// whatever it stands for.
void KvLevelDef::SetTagAt(u8* tags, i32 index, u32 value) {
    WriteU32(tags + 4 * index, value);
}

// A frame covers cells times planes tiles: with 4 x 3 cells and 2 planes that is 24, so frame 2
// starts at tile 48. The frame number is not tested against frameCount.
KvTile* KvLevelDef::FrameTiles(const KvBlock* block, i32 frame) {
    const u32 frameTiles =
        static_cast<u32>(block->width) * static_cast<u32>(block->height) * static_cast<u32>(block->planeCount);
    return block->tiles + static_cast<size_t>(frameTiles) * static_cast<u32>(frame);
}

bool KvLevelDef::PoolTextEquals(const KvLevelDef* def, u32 offset, const char16_t* text) {
    // A null text is treated as the empty one, so it equals an empty string in the pool.
    if (text == nullptr) {
        text = u"";
    }
    const u8* p = def->pool + 2 * static_cast<size_t>(offset);
    for (i32 i = 0;; ++i) {
        u16 unit;
        std::memcpy(&unit, p + 2 * i, 2);
        // Comparing before testing for the end keeps both reads inside their strings: when one is
        // shorter, its terminator differs from the other's unit and the loop stops. "ab" against
        // "abc" ends at index 2.
        if (unit != text[i]) {
            return false;
        }
        if (unit == 0) {
            return true;
        }
    }
}

// Needs def->pool to point into this same block, so after a copy Relocate comes first. blockSize
// is the size of the whole block, as LoadLevelXml returns it; if the pool would start beyond it,
// the result is 0 instead of a wrapped subtraction.
u32 KvLevelDef::PoolUnits(const KvLevelDef* def, u32 blockSize) {
    const u32 poolAt = static_cast<u32>(def->pool - reinterpret_cast<const u8*>(def));
    return poolAt <= blockSize ? (blockSize - poolAt) / 2 : 0;
}
