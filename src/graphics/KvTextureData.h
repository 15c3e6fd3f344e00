#pragma once
// A texture's data as one relocatable block: a 1,100-byte header, then the
// colour-swap sets, the options of set 0, 1, ..., the transparency tile map,
// the pixel plane of each texture set and the pool of swap names. The texture
// XML reader builds the block and the packed game stores the same bytes, its
// pointer fields being 4 bytes wide and rebuilt by FixPointers after loading.
//
// A plane holds width x height texels, top row first: 4 bytes each (ARGB)
// when the texture has no colour-swap sets, 1 byte (a palette index) when it
// has some. Planes and the name pool follow the tile map without padding,
// so they may lie at any address: they are read with memcpy.

#include "core/KvTypes.h"

#include <cstddef>

struct KvSwapOption {
    u32 name;           // offset in UTF-16 units into the name pool
    u32 colour;         // ARGB
};
static_assert(sizeof(KvSwapOption) == 8, "swap option");

struct KvSwapSet {
    u32 reserved0;      // not read by the runtime
    u32 name;           // offset in UTF-16 units into the name pool
    u32 reserved1;      // not read by the runtime
    i32 paletteIndex;   // the palette entry this set recolours, 0-255
    i32 optionCount;
    KvSwapOption* options;
};
static_assert(sizeof(void*) != 4 || sizeof(KvSwapSet) == 24, "swap set");

struct KvTextureData {
    static constexpr i32 kMaxTextureSets = 8;
    static constexpr i32 kPaletteSize = 256;
    static constexpr u32 kHeaderSize = 1100;

    u32 customTransparentColour;        // ARGB the decoders turned transparent; 0 when none
    i32 swapSetCount;                   // 0 for textures read from XML
    KvSwapSet* swapSets;
    i32 tileMapColumns;
    i32 tileMapRows;
    u8* tileMap;                        // columns x rows bytes, row after row; non-zero = has transparency
    char16_t* namePool;                 // UTF-16 names of the swap sets and options
    i32 width;                          // texels
    i32 height;
    u8* planes[kMaxTextureSets];        // the pixel plane of each texture set
    i32 textureSetCount;                // 0 to 8
    u32 defaultPalette[kPaletteSize];   // ARGB colours a new palette starts from
    i32 defaultPaletteCount;            // colours of the default palette in use

    // Bytes per texel of the planes: 4 (ARGB), or 1 (palette index) with swap sets.
    static u32 TexelBytes(const KvTextureData* data);
    // Whether size bytes at block hold a whole texture block: counts in
    // range (at most 8 texture sets, 256 palette colours, palette indices
    // 0-255), every part the counts call for inside the block, and every
    // swap name a terminated string inside the name pool. A block from
    // outside (the packed game) is checked so before FixPointers.
    static bool IsValidBlock(const void* block, u32 size);
    // Rebuilds every pointer from the counts, for a block that lies at a new
    // address; the block must be valid (IsValidBlock).
    static void FixPointers(KvTextureData* data);
    // The texel at (x, y) of a texture set's plane: ARGB, or the palette index.
    static u32 Texel(const KvTextureData* data, i32 set, i32 x, i32 y);
    // Whether the swap name at offset in the name pool equals text exactly
    // (null text: the empty text). The offset must come from the block itself.
    static bool NameEquals(const KvTextureData* data, u32 offset, const char16_t* text);
};
static_assert(sizeof(void*) != 4 || sizeof(KvTextureData) == KvTextureData::kHeaderSize, "texture data header");
static_assert(sizeof(void*) != 4 || offsetof(KvTextureData, width) == 28, "texture data size fields");
static_assert(sizeof(void*) != 4 || offsetof(KvTextureData, planes) == 36, "texture data planes");
static_assert(sizeof(void*) != 4 || offsetof(KvTextureData, textureSetCount) == 68, "texture data set count");
static_assert(sizeof(void*) != 4 || offsetof(KvTextureData, defaultPalette) == 72, "texture data palette");
static_assert(sizeof(void*) != 4 || offsetof(KvTextureData, defaultPaletteCount) == 1096, "texture data palette count");
