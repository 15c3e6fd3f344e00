#pragma once
// A level as one relocatable block, which is also what a packed game stores:
// the 56-byte header, then with no padding between them the level's
// textures, layers, blocks, each block's tags, tiles and transparency bitmap,
// the block instances, the placements, every placement's runtime-property,
// script-variable and colour-swap overrides, and last the UTF-16 string
// pool. Strings are offsets in UTF-16 units into the pool; equal strings
// share one offset. A bitmap may end at any byte, so every record after it
// may lie at any address: the records are byte-packed, and the u32 tag ids
// and the pool's units are read with memcpy.
//
// Indices written by the loader (a tile's texture, a block instance's
// block) are rewritten into pointers in place at level start, so the block
// assumes 4-byte pointers.
//
// Level XML (the root's name is free; lists carry count and their items are
// the first count children, whatever their names; numbers are decimal):
//   tile_size, song_uid, bg_color {r, g, b}
//   textures: texture uids; layers: layer names, back to front
//   blocks: {width, height, frame_rate, collision_tags: names,
//            frames: {tiles: {xPos, yPos, xTile, yTile, flags, texture_uid}}}
//   block_insts: {block, x, y (tiles), flags, layer}
//   character_insts: {uid, x, y (pixels), flags, layer, instance_tag,
//            runtime_prop_overrides {name, value}, script_var_overrides
//            {var_uid, var_value}, color_swap_overrides {swap_uid, swap_target}}

#include "core/KvFixed.h"
#include "core/KvTypes.h"

#include <cstddef>

struct KvCharacter;
struct KvFileSystem;
struct KvGraphicsResource;
struct KvPalette;

static_assert(sizeof(void*) == 4, "level blocks hold 32-bit pointers, some rewritten from indices in place");

#pragma pack(push, 1)

struct KvLevelTexture {
    u32 uid;
    KvGraphicsResource* resource;   // set at level start; null when the game has no texture of the uid
    KvPalette* palette;             // set at level start; kNoPalette for a texture without colour swaps
};

struct KvLayer {
    static constexpr u32 kHasBlockInstances = 1;

    u32 name;                       // pool offset; layers are found by exact name
    u32 flags;                      // kHasBlockInstances, set by the loader
    i32 visible;                    // 1 at load
    i32 tintAmount;                 // 0-255
    u32 tintColour;                 // ARGB
    u32 channelMask;
    i32 windowX;                    // the layer window, game pixels; the view at level start
    i32 windowY;
    i32 windowW;
    i32 windowH;
    i32 windowInverted;
    i32 windowMasksBlocks;
    i32 windowMasksCharacters;
    KvFixed viewportX;              // the last position SetViewportPosition gave the layer
    KvFixed viewportY;
};

// One tile of a block's plane. A block's tiles are ordered frame, plane,
// row, column: tile (x, y) of plane p of frame f is element
// ((f x planeCount + p) x height + y) x width + x.
struct KvTile {
    static constexpr u32 kMirrorX = 1;
    static constexpr u32 kMirrorY = 2;

    u16 present;                    // 0 for an empty place
    u16 transparent;                // the texture has transparency under the source cell
    u16 sourceX;                    // game pixels of the texture: xTile x tile_size
    u16 sourceY;
    u32 flags;                      // kMirrorX, kMirrorY
    u32 texture;                    // index into the level's textures (-1 none); a KvLevelTexture* after start
};

struct KvBlock {
    i32 width;                      // tiles
    i32 height;
    i32 tagCount;
    u8* tags;                       // u32[tagCount]: pool offsets, collision-tag ids after start
    KvTile* tiles;                  // width x height x frameCount x planeCount
    i32 frameRate;                  // 1/60 s ticks per animation frame, at least 1
    i32 frameCount;
    i32 planeCount;                 // most tiles stacked on one cell
    KvTile* currentFrameTiles;      // the first tile of the current frame
    KvFixed clock;                  // seconds into the current frame
    i32 currentFrame;
    u8* bitmap;                     // bit y x width + x, LSB first: 1 when the cell is see-through in some frame
};

struct KvBlockInst {
    static constexpr u32 kMirrorX = 1;
    static constexpr u32 kMirrorY = 2;

    u32 block;                      // index into blocks; a KvBlock* after start
    i32 x;                          // tiles
    i32 y;
    i32 width;                      // the block's, from level start
    i32 height;
    u32 flags;                      // kMirrorX, kMirrorY
    i32 layer;
};

struct KvRuntimePropOverride {
    u32 kind;                       // the runtime value kind of the name, from level start
    u32 name;                       // pool offsets
    u32 value;
};

struct KvScriptVarOverride {
    u32 uid;
    u32 value;                      // pool offset
};

struct KvColorSwapOverride {
    u32 uid;
    u32 target;                     // pool offset
    const char16_t* targetText;     // the target's text, from level start
};

// A placed character.
struct KvCharacterInst {
    static constexpr u32 kMirror = 1;
    static constexpr u32 kFlip = 2;
    static constexpr u32 kXmlFlags = kMirror | kFlip;   // the rest are run-time state
    static constexpr u32 kActive = 4;                   // in the level's active placement list
    static constexpr u32 kInView = 8;                   // in some view since it last left every view
    static constexpr u32 kDeferred = 16;                // a spawn fell due while spawning was disabled
    static constexpr u32 kInstanceIdBit = 0x1000000;

    u32 typeUid;
    i32 x;                          // game pixels
    i32 y;
    u32 flags;
    i32 layer;
    i32 ownerPlayer;                // 0 from the loader
    u32 instanceTag;                // pool offset
    u32 tagHash;                    // NameHash of the tag's text
    i32 runtimePropCount;
    KvRuntimePropOverride* runtimeProps;
    i32 scriptVarCount;
    KvScriptVarOverride* scriptVars;
    i32 colorSwapCount;
    KvColorSwapOverride* colorSwaps;
    u32 instanceId;                 // placement index | kInstanceIdBit
    KvCharacter* spawned;           // run-time
    KvCharacterInst* nextActive;    // run-time: the level's active placement list
    i32 boxLeft;                    // game pixels, inclusive; from level start
    i32 boxRight;
    i32 boxTop;
    i32 boxBottom;
};

#pragma pack(pop)

static_assert(sizeof(KvLevelTexture) == 12, "level texture");
static_assert(sizeof(KvLayer) == 68, "layer");
static_assert(offsetof(KvLayer, windowX) == 24 && offsetof(KvLayer, windowMasksCharacters) == 48, "layer window");
static_assert(offsetof(KvLayer, viewportX) == 52 && offsetof(KvLayer, viewportY) == 60, "layer viewport");
static_assert(sizeof(KvTile) == 16, "tile");
static_assert(offsetof(KvTile, flags) == 8 && offsetof(KvTile, texture) == 12, "tile fields");
static_assert(sizeof(KvBlock) == 52, "block");
static_assert(offsetof(KvBlock, frameRate) == 20 && offsetof(KvBlock, currentFrameTiles) == 32, "block fields");
static_assert(offsetof(KvBlock, clock) == 36 && offsetof(KvBlock, bitmap) == 48, "block clock and bitmap");
static_assert(sizeof(KvBlockInst) == 28, "block instance");
static_assert(sizeof(KvRuntimePropOverride) == 12, "runtime-property override");
static_assert(sizeof(KvScriptVarOverride) == 8, "script-variable override");
static_assert(sizeof(KvColorSwapOverride) == 12, "colour-swap override");
static_assert(sizeof(KvCharacterInst) == 84, "placement");
static_assert(offsetof(KvCharacterInst, runtimePropCount) == 32 && offsetof(KvCharacterInst, instanceId) == 56,
              "placement fields");
static_assert(offsetof(KvCharacterInst, boxLeft) == 68, "placement box");

struct KvLevelDef {
    static constexpr u32 kHeaderSize = 56;
    static constexpr i32 kMinTileSize = 8;          // a transparency-map entry covers 8 x 8 game pixels
    static constexpr i32 kMaxTileSize = 1024;
    // Block instances lie within this many tiles of the origin and
    // placements within kMaxPixelCoordinate pixels, so that every pixel
    // position, the level shift and the boxes stay in 32 bits.
    static constexpr i32 kMaxTileCoordinate = 1 << 20;
    static constexpr i32 kMaxPixelCoordinate = 1 << 30;
    static constexpr i32 kMaxBlockSide = 65535;     // tiles
    static constexpr u64 kMaxBlockBytes = 0x7FFFFFFF;

    i32 tileSize;                   // game pixels, a power of two
    i32 songUid;                    // 0 or less: none
    u8 bgColor[4];                  // 255, r, g, b
    i32 textureCount;
    KvLevelTexture* textures;
    i32 layerCount;
    KvLayer* layers;
    i32 blockCount;
    KvBlock* blocks;
    i32 blockInstCount;
    KvBlockInst* blockInsts;
    i32 placementCount;
    KvCharacterInst* placements;
    u8* pool;                       // UTF-16 units, each string terminated; may start at an odd address

    // Rebuilds every pointer of a block that now lies at a new address from
    // its counts; the block must be valid (IsValidBlock).
    static void Relocate(KvLevelDef* def);
    // Whether size bytes at block hold a whole level: every count and size
    // within the bytes, a tile size the engine can draw with, every index a
    // record names in range, frame rates of at least 1, current frames inside
    // their blocks, positions within the coordinate limits, and every string
    // offset inside a terminated pool. A block from outside (the packed game)
    // is checked so before Relocate.
    static bool IsValidBlock(const void* block, u32 size);

    // Bits of the transparency bitmap.
    static bool CellSeeThrough(const KvBlock* block, i32 cell);
    // A u32 tag of a block (or a tile entry's tag list).
    static u32 TagAt(const u8* tags, i32 index);
    static void SetTagAt(u8* tags, i32 index, u32 value);
    // The tiles of a frame of a block: width x height x planeCount from there.
    static KvTile* FrameTiles(const KvBlock* block, i32 frame);
    // A pool string compared with text, exactly (null text: the empty text).
    static bool PoolTextEquals(const KvLevelDef* def, u32 offset, const char16_t* text);
    // Units of the pool: (block end - pool) / 2, as the block's size tells.
    static u32 PoolUnits(const KvLevelDef* def, u32 blockSize);
};
static_assert(sizeof(KvLevelDef) == 56, "level header");
static_assert(offsetof(KvLevelDef, bgColor) == 8 && offsetof(KvLevelDef, textures) == 16, "level header fields");
static_assert(offsetof(KvLevelDef, placements) == 48 && offsetof(KvLevelDef, pool) == 52, "level header lists");

// What a level load needs from outside and where it reports: the game's
// textures, which give the tiles their transparency, its warnings (bad
// indices and counts, each skipped or clamped) and, on failure, why the
// level cannot be used.
struct KvLevelLoadContext {
    static constexpr i32 kTextLength = 256;         // UTF-16 units, terminator included

    // The game's texture of a uid, loaded on its first use and kept loaded;
    // null when the game has none. Asked once per uid. Null: every tile
    // counts as transparent.
    KvGraphicsResource* (*texture)(void* context, u32 uid);
    void (*warn)(void* context, const char16_t* text);  // null: warnings are dropped
    void* context;
    char16_t error[kTextLength];                    // set when the load fails
};

// Reads the level XML at path (through the XML cache) into one new block
// from the General Pool's low end (tag 3) in *out; working buffers come from
// the high end and are released. A tile whose texture the game does not
// have counts as transparent. Returns false, with *out null and the reason
// in the context, when the file cannot be read, its tile_size is not a power
// of two from 8 to 1024, or the block would not fit in 31 bits. size (when
// not null) receives the block's bytes.
bool LoadLevelXml(const char16_t* path, KvLevelDef** out, KvFileSystem* fs, KvLevelLoadContext* context,
                  u32* size = nullptr);
// The same as KvLevelDef::Relocate, under the name the level start uses.
void RelocateLevelDef(KvLevelDef* def);
