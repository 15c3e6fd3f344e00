#pragma once
// A texture of the game: its data block and its device textures, one per
// texture set. The renderer makes resources (CreateGraphicsResource) as
// General Pool blocks; the texture table counts their users and frees them
// as blocks, so a resource's destructor never runs.
//
// Users that recolour a texture with colour swaps (characters and levels)
// each own a KvPalette made from it; a user without one holds kNoPalette
// (the value -1), which every palette operation accepts and ignores.

#include "core/KvTypes.h"

#include <cstdint>

struct KvTextureData;

// A device texture (IDirect3DTexture9 on Windows), opaque to portable code.
struct KvDeviceTexture;

// The colour-swap state of one user of one texture. General Pool, low end, tag 4.
struct KvPalette {
    static constexpr i32 kColourCount = 256;

    KvPalette* next;                // next palette of the same resource
    i32 dirty;                      // colours changed since the last upload
    u32 colours[kColourCount];      // ARGB
    KvDeviceTexture* texture;       // 16 x 16 texels: colour i at column i % 16 of row i / 16
    KvDeviceTexture* expanded;      // the indices of expandedSet's plane looked up in the colours
    i32 expandedSet;                // texture set `expanded` was made from; -1 before the first upload
};

// The swap-state word of a user without a palette.
inline KvPalette* const kNoPalette = reinterpret_cast<KvPalette*>(~static_cast<uintptr_t>(0));

inline bool IsPalette(const KvPalette* palette) {
    return palette != nullptr && palette != kNoPalette;
}

struct KvGraphicsResource {
    static constexpr i32 kMaxDeviceTextures = 8;
    static constexpr i32 kTileMapCellPixels = 8;        // game pixels one tile-map entry stands for

    KvTextureData* data;                                // null before loading and after release
    KvPalette* palettes;                                // head of the palettes made from this texture
    i32 referenceCount;                                 // users holding it through the texture table
    KvDeviceTexture* deviceTextures[kMaxDeviceTextures];
    i32 deviceTextureCount;                             // device textures created
    i32 textureSetInUse;                                // the set DrawSprite binds

    // No data, palettes, users or device textures yet; set 0 in use.
    KvGraphicsResource()
        : data(nullptr), palettes(nullptr), referenceCount(0), deviceTextures{}, deviceTextureCount(0),
          textureSetInUse(0) {}

    // The device side, in the order of the table of virtual operations.
    virtual ~KvGraphicsResource() {}
    // A new palette at the head of the list, with the data's default
    // colours, uploaded; kNoPalette when the data has no swap sets.
    virtual KvPalette* CreatePalette() = 0;
    // Writes a dirty palette's colours to its device textures and clears the
    // dirty flag; nothing for kNoPalette or a clean palette.
    virtual void UploadPalette(KvPalette* palette) = 0;
    // Releases every device texture of the resource (not its palettes').
    virtual void ReleaseTextures() = 0;
    // Releases the palette's device textures.
    virtual void ReleasePalette(KvPalette* palette) = 0;
    // One device texture per texture set from the data's planes.
    virtual void CreateTextures() = 0;
    // One device texture of the data's size with every texel 0, as set 0.
    virtual void CreateBlankTexture() = 0;

    // ---- The portable part ----
    // Frees the data block and releases the device textures.
    static void ReleaseData(KvGraphicsResource* resource);
    // Index of the first swap set with that name; -1 when none.
    static i32 FindSwap(const KvGraphicsResource* resource, const char16_t* name);
    // "<default>": the default palette colour at the set's palette index;
    // otherwise the colour of the set's first option with that name; 0 when
    // there is none (or no such set).
    static u32 GetSwapColour(const KvGraphicsResource* resource, i32 set, const char16_t* optionName);
    // When the set exists: the named option's colour, or the set's default
    // colour for a null or empty option name or "<default>", goes into the palette's entry
    // at the set's palette index and marks it dirty. An option name that
    // matches nothing, or kNoPalette, changes nothing.
    static void SelectSwapOption(KvGraphicsResource* resource, KvPalette* palette, const char16_t* setName,
                                 const char16_t* optionName);
    // Releases, unlinks and frees a palette of this resource's list; any
    // other palette (or kNoPalette) is left alone.
    static void DestroyPalette(KvGraphicsResource* resource, KvPalette* palette);
    // 1 when a tile-map entry under the square cell is non-zero. An entry
    // stands for 8 x 8 game pixels; a cell of cellSize game pixels at
    // (column, row) covers n = cellSize / 8 entries each way from
    // (n x column, n x row). Entries outside the map count as transparent.
    static i32 CellHasTransparency(const KvGraphicsResource* resource, i32 column, i32 row, i32 cellSize);
    // New data from raw ARGB pixels (one texture set, the plane right after
    // the header) and its device texture. Sizes of 0 or below, or above the
    // decoders' limit, give data without a texture set.
    static void CreateFromPixels(KvGraphicsResource* resource, i32 width, i32 height, const u32* pixels);
    // The texture set DrawSprite shows: the set in use, or set 0 when the
    // texture has no device texture of that set.
    static i32 SetToDraw(const KvGraphicsResource* resource);
    // A palette block from the General Pool (low end, tag 4), linked at the
    // head of the list, with the data's default colours and marked dirty;
    // for the device side's CreatePalette.
    static KvPalette* NewPalette(KvGraphicsResource* resource);
};
static_assert(sizeof(void*) != 4 || sizeof(KvGraphicsResource) == 56, "graphics resource");
