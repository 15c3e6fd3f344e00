// The portable operations of texture resources: data release, colour-swap
// lookups, palettes and the transparency tile map.

#include "graphics/KvGraphicsResource.h"

#include "core/KvHeap.h"
#include "graphics/KvImage.h"
#include "graphics/KvTextureData.h"

#include <cstring>

namespace {

// Manages the data block of a texture resource and the palettes derived from it. Swap sets name a
// palette entry and the colours it may take: a lookup finds the set by name, then the option, and
// selecting one writes its colour into a palette and marks it dirty. Palettes start as copies of
// the default palette and hang on a linked list in the resource. The remaining code builds and
// releases the block, and answers which texture set to draw and whether a cell has transparency.
const char16_t kDefaultOption[] = u"<default>";

bool IsEmpty(const char16_t* text) {
    return text == nullptr || text[0] == 0;
}

// Exact, case-sensitive comparison; both pointers must be non-null.
bool Equal(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (*a != *b) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

// Gives null for an index out of range, so the -1 of a failed FindSwap can be passed straight in.
const KvSwapSet* SwapSet(const KvGraphicsResource* resource, i32 set) {
    const KvTextureData* data = resource->data;
    if (data == nullptr || set < 0 || set >= data->swapSetCount) {
        return nullptr;
    }
    return &data->swapSets[set];
}

// The colour of the set's first option with that name; false when none.
bool FindOptionColour(const KvTextureData* data, const KvSwapSet* set, const char16_t* name, u32* colour) {
    for (i32 i = 0; i < set->optionCount; ++i) {
        if (KvTextureData::NameEquals(data, set->options[i].name, name)) {
            *colour = set->options[i].colour;
            return true;
        }
    }
    return false;
}

}

void KvGraphicsResource::ReleaseData(KvGraphicsResource* resource) {
    if (resource->data != nullptr) {
        KvHeap::FreePtr(GeneralPool(), resource->data);
    }
    resource->data = nullptr;
    // Runs even when there was no data, and after the data pointer is cleared. The resource object
    // itself is left for the caller to free.
    resource->ReleaseTextures();
}

i32 KvGraphicsResource::FindSwap(const KvGraphicsResource* resource, const char16_t* name) {
    const KvTextureData* data = resource->data;
    if (data == nullptr) {
        return -1;
    }
    for (i32 i = 0; i < data->swapSetCount; ++i) {
        if (KvTextureData::NameEquals(data, data->swapSets[i].name, name)) {
            return i;
        }
    }
    return -1;
}

// Returns 0 for an unknown set or option, which a caller cannot tell from a stored colour of 0.
// Unlike in SelectSwapOption, an empty name does not mean the default here.
u32 KvGraphicsResource::GetSwapColour(const KvGraphicsResource* resource, i32 set, const char16_t* optionName) {
    const KvSwapSet* swap = SwapSet(resource, set);
    if (swap == nullptr) {
        return 0;
    }
    if (optionName != nullptr && Equal(optionName, kDefaultOption)) {
        return resource->data->defaultPalette[swap->paletteIndex];
    }
    u32 colour = 0;
    FindOptionColour(resource->data, swap, optionName, &colour);
    return colour;
}

void KvGraphicsResource::SelectSwapOption(KvGraphicsResource* resource, KvPalette* palette, const char16_t* setName,
                                          const char16_t* optionName) {
    const KvSwapSet* swap = SwapSet(resource, FindSwap(resource, setName));
    if (swap == nullptr) {
        return;
    }
    // "<default>" names the default colour as it does for GetSwapColour.
    u32 colour = resource->data->defaultPalette[swap->paletteIndex];
    // A null or empty name keeps the default colour loaded above, while an unknown name leaves the
    // palette as it was.
    if (!IsEmpty(optionName) && !Equal(optionName, kDefaultOption) &&
        !FindOptionColour(resource->data, swap, optionName, &colour)) {
        return;
    }
    if (!IsPalette(palette)) {
        return;
    }
    palette->colours[swap->paletteIndex] = colour;
    // Set along with the colour to record that the entries have changed.
    palette->dirty = 1;
}

void KvGraphicsResource::DestroyPalette(KvGraphicsResource* resource, KvPalette* palette) {
    if (!IsPalette(palette)) {
        return;
    }
    // Walks the links rather than the palettes, so removing the head needs no special case. A
    // palette belonging to another resource is not found and stays untouched.
    for (KvPalette** link = &resource->palettes; *link != nullptr; link = &(*link)->next) {
        if (*link == palette) {
            // Must come before the block is freed, since it still uses the palette.
            resource->ReleasePalette(palette);
            *link = palette->next;
            KvHeap::FreePtr(GeneralPool(), palette);
            return;
        }
    }
}

i32 KvGraphicsResource::CellHasTransparency(const KvGraphicsResource* resource, i32 column, i32 row, i32 cellSize) {
    // Map cells per side of the queried cell. With n = 2, column 3 and row 1 cover map columns 6-7
    // and rows 2-3. A cell smaller than one map cell gives 0 and reports no transparency.
    const i64 n = cellSize / kTileMapCellPixels;
    if (n <= 0) {
        return 0;
    }
    const KvTextureData* data = resource->data;
    const i64 columns = data != nullptr ? data->tileMapColumns : 0;
    const i64 rows = data != nullptr ? data->tileMapRows : 0;
    // The products are 64-bit, so large columns or rows cannot overflow.
    for (i64 r = n * row; r < n * row + n; ++r) {
        for (i64 c = n * column; c < n * column + n; ++c) {
            // Anything outside the map counts as transparent. With no data both map sizes are 0,
            // so the first pass returns here before data is dereferenced.
            if (r < 0 || c < 0 || r >= rows || c >= columns) {
                return 1;
            }
            if (data->tileMap[r * columns + c] != 0) {
                return 1;
            }
        }
    }
    return 0;
}

void KvGraphicsResource::CreateFromPixels(KvGraphicsResource* resource, i32 width, i32 height, const u32* pixels) {
    // Unusable input still yields a block, just the header with no pixels, so the resource gets
    // data either way.
    const bool hasImage = pixels != nullptr && width > 0 && height > 0 && width <= KvImage::kMaxDimension &&
                          height <= KvImage::kMaxDimension;
    // Four bytes per pixel: a 16 x 24 cursor takes 1536. The dimensions are bounded before they
    // are multiplied.
    const u32 planeBytes = hasImage ? static_cast<u32>(width) * static_cast<u32>(height) * 4u : 0;
    u8* block = static_cast<u8*>(
        KvHeap::Alloc(GeneralPool(), KvTextureData::kHeaderSize + planeBytes, 0, KvAllocTag::Graphics, 4, 1));
    KvTextureData* data = reinterpret_cast<KvTextureData*>(block);
    if (hasImage) {
        data->width = width;
        data->height = height;
        data->textureSetCount = 1;
        std::memcpy(block + KvTextureData::kHeaderSize, pixels, planeBytes);
    }
    KvTextureData::FixPointers(data);
    resource->data = data;
    // Comes last, after the block is filled, its pointers are fixed and it is attached to the
    // resource.
    resource->CreateTextures();
}

// Falls back to set 0 when the chosen set has no device texture. Set 0 itself is not checked, so
// the caller may still find a null texture there.
i32 KvGraphicsResource::SetToDraw(const KvGraphicsResource* resource) {
    const i32 set = resource->textureSetInUse;
    if (set < 0 || set >= resource->deviceTextureCount || set >= kMaxDeviceTextures ||
        resource->deviceTextures[set] == nullptr) {
        return 0;
    }
    return set;
}

KvPalette* KvGraphicsResource::NewPalette(KvGraphicsResource* resource) {
    KvPalette* palette = static_cast<KvPalette*>(
        KvHeap::Alloc(GeneralPool(), sizeof(KvPalette), 0, KvAllocTag::Graphics, 4, 1));
    const KvTextureData* data = resource->data;
    // Clamped to what the palette can hold; a negative count copies nothing.
    const i32 count = data->defaultPaletteCount < 0 ? 0
                      : data->defaultPaletteCount > KvPalette::kColourCount ? KvPalette::kColourCount
                                                                             : data->defaultPaletteCount;
    std::memcpy(palette->colours, data->defaultPalette, sizeof(u32) * static_cast<u32>(count));
    // A new palette starts dirty, and its expandedSet of -1 equals no valid set index.
    palette->dirty = 1;
    palette->expandedSet = -1;
    // Pushed at the head of the list, where DestroyPalette later looks for it.
    palette->next = resource->palettes;
    resource->palettes = palette;
    return palette;
}
